/*
 * Holds at most one message, named by a growing handle, where 0 means none. The single-shot timer
 * closes the current message, and starting or stopping it in `show` keeps an older message's time
 * from ending the new one.
 */
#include "app/views/toast_host.h"

#include "app/views/bounded_text.h"

ToastHost::ToastHost(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this]() { close(m_handle); });
}

int ToastHost::show(const QString& text, int durationMs, const QString& actionLabel) {
    m_handle = ++m_lastHandle;
    m_text = BoundedText::cut(text, BoundedText::kLineChars); // toasts may name what a peer sent
    m_actionLabel = actionLabel;
    if (durationMs > 0) {
        m_timer.start(durationMs);
    } else {
        m_timer.stop();
    }
    emit changed();
    return m_handle;
}

void ToastHost::close(int handle) {
    if (handle == 0 || handle != m_handle) {
        return;
    }
    m_timer.stop();
    m_handle = 0;
    m_text.clear();
    m_actionLabel.clear();
    emit changed();
}

void ToastHost::triggerAction() {
    // Kept first, because closing resets `m_handle` before the signal needs it.
    const int handle = m_handle;
    close(handle);
    emit actionTriggered(handle);
}
