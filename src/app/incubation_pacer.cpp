#include "app/incubation_pacer.h"

IncubationPacer::IncubationPacer(QObject* parent) : QObject(parent) {
    // A zero timer: each slice runs once the events that wait by then have had their turn.
    m_slice.setSingleShot(true);
    m_slice.setInterval(0);
    connect(&m_slice, &QTimer::timeout, this, &IncubationPacer::incubateSlice);
}

void IncubationPacer::incubatingObjectCountChanged(int count) {
    if (count > 0 && !m_slice.isActive()) {
        m_slice.start();
    }
}

void IncubationPacer::incubateSlice() {
    if (incubatingObjectCount() == 0) {
        return;
    }
    incubateFor(m_sliceMs);
    if (incubatingObjectCount() > 0 && !m_slice.isActive()) {
        m_slice.start();
    }
}
