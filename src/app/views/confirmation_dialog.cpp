/*
 * Turns a question into an awaitable answer: ask() publishes the texts and suspends, and resolve()
 * stores the answer and queues the resumption. The dialog and the suspended coroutine share
 * Pending, so an answer can still be read after the dialog is gone.
 */
#include "app/views/confirmation_dialog.h"

#include <QCoreApplication>

struct ConfirmationDialog::Pending {
    std::optional<bool> result;
    std::coroutine_handle<> waiter;

    void resolve(bool yes) {
        // The first answer wins; later ones are ignored.
        if (result) {
            return;
        }
        result = yes;
        if (auto handle = std::exchange(waiter, nullptr)) {
            // The asker goes on later on the event loop, never inside the dialog's own call.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle]() { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

namespace {

struct AnswerAwaiter {
    std::shared_ptr<ConfirmationDialog::Pending> pending;
    // True when a handler of changed() answered before ask() got to wait; the coroutine then goes
    // on without suspending.
    bool await_ready() const noexcept { return pending->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    bool await_resume() const { return *pending->result; }
};

} // namespace

ConfirmationDialog::ConfirmationDialog(QObject* parent) : QObject(parent) {}

ConfirmationDialog::~ConfirmationDialog() {
    if (m_pending) {
        std::exchange(m_pending, nullptr)->resolve(false);
    }
}

QCoro::Task<bool> ConfirmationDialog::ask(QString title, QString message, QString actionLabel, bool destructive) {
    if (m_pending) {
        std::exchange(m_pending, nullptr)->resolve(false);
    }
    auto pending = std::make_shared<Pending>();
    m_pending = pending;
    m_open = true;
    m_title = std::move(title);
    m_message = std::move(message);
    m_actionLabel = std::move(actionLabel);
    m_destructive = destructive;
    emit changed();
    AnswerAwaiter awaiter{std::move(pending)};
    // Use no member after this line: the destructor also resolves the question, and the coroutine
    // then resumes when the dialog no longer exists.
    const bool yes = co_await awaiter;
    co_return yes;
}

void ConfirmationDialog::answer(bool yes) {
    if (!m_open) {
        return;
    }
    m_open = false;
    emit changed();
    emit answered(yes);
    if (auto pending = std::exchange(m_pending, nullptr)) {
        pending->resolve(yes);
    }
}
