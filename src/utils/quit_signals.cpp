/*
 * Turns SIGTERM and SIGINT into an ordinary callback on the event loop. The handler may only do
 * async-signal-safe work, so it writes one byte to a global pipe; a socket notifier on the read
 * end wakes the loop, empties the pipe and runs the callback.
 */
#include "utils/quit_signals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A read end of -1 means that no instance owns the pipe.
int g_quitSignalPipe[2] = {-1, -1};
struct sigaction g_previousTerm {};
struct sigaction g_previousInt {};

void onQuitSignal(int) {
    // The signal may land between a failed call and its errno check, so errno must survive the
    // write.
    const int saved = errno;
    const char byte = 1;
    // Full pipe: a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_quitSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    if (g_quitSignalPipe[0] >= 0 || ::pipe2(g_quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(g_quitSignalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this]() {
        char bytes[16];
        // Several signals before the loop wakes become one callback; the non-blocking read ends
        // the loop once the pipe is empty.
        while (::read(g_quitSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (m_onSignal) {
            m_onSignal();
        }
    });
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = ::sigaction(SIGTERM, &action, &g_previousTerm) == 0 &&
                  ::sigaction(SIGINT, &action, &g_previousInt) == 0;
}

QuitSignals::~QuitSignals() {
    // Without a notifier this instance never took the pipe, so the handlers and descriptors are
    // not its to undo.
    if (m_notifier == nullptr) {
        return;
    }
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    delete m_notifier;
    ::close(g_quitSignalPipe[0]);
    ::close(g_quitSignalPipe[1]);
    g_quitSignalPipe[0] = -1;
    g_quitSignalPipe[1] = -1;
}

#else

QuitSignals::QuitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {}

QuitSignals::~QuitSignals() = default;

#endif
