/*
 * Counts taps and restarts a single-shot timer on each one, so a pause as long as the interval
 * clears the count.
 */
#include "app/views/diagnostics_unlock.h"

DiagnosticsUnlock::DiagnosticsUnlock(QObject* parent) : QObject(parent) {
    m_reset.setSingleShot(true);
    connect(&m_reset, &QTimer::timeout, this, [this]() {
        m_count = 0;
        emit countChanged();
    });
}

void DiagnosticsUnlock::setResetIntervalMs(int ms) {
    if (ms == m_resetIntervalMs) {
        return;
    }
    // A running timer keeps its old interval; the next tap starts it with the new one.
    m_resetIntervalMs = ms;
    emit resetIntervalChanged();
}

bool DiagnosticsUnlock::tap() {
    m_reset.start(m_resetIntervalMs);
    ++m_count;
    if (m_count < kTapsToToggle) {
        emit countChanged();
        return false;
    }
    m_count = 0;
    m_reset.stop();
    emit countChanged();
    return true;
}
