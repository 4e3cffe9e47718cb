/*
 * Carries out what the user picks for one chat message: copy, recall, delete, open, reveal,
 * accept, reject, pause, resume, cancel, resend and save to photos. The entry points take a
 * contact id and a message id, look the message up afresh through find(), and hand a copy to the
 * state or to a coroutine. The menu takes two calls instead: openMenu() keeps the message and
 * choose() uses it up. Coroutines take their message by value because the caller's copy is gone
 * once they suspend. After each wait they test a token from m_alive before reading a member, since
 * the object can be destroyed meanwhile.
 */
#include "app/chats/message_actions.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/chats/chat_parts.h"
#include "app/localization/app_texts.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "state/history/long_text_store.h"
#include "state/history/message_history.h"
#include "app/shared_format.h"

MessageActions::MessageActions(QObject* parent) : QObject(parent) {}

MessageActions::~MessageActions() = default;

// Parts given through attach() beforehand win, and the lookup runs only when no state is set. If
// the lookup finds nothing, m_parts stays as it was and find() returns nothing, so the id-based
// actions do nothing.
void MessageActions::componentComplete() {
    if (m_parts.state) {
        return;
    }
    if (const std::optional<DesktopPageContext::Parts> parts = chatPartsOf(this, "MessageActions")) {
        attach(*parts);
    }
}

void MessageActions::attach(const DesktopPageContext::Parts& parts) {
    m_parts = parts;
}

// The order here is the order of the returned list, and the strings are the ones choose() compares
// against, so a new entry needs a branch there too. A message that can be copied and deleted but
// not recalled gives "copy", "delete".
QStringList MessageActions::menuEntries(const AppState& state, const TransferMessage& message) {
    QStringList entries;
    if (SharedFormat::canCopyMessageText(message)) {
        entries.append(QStringLiteral("copy"));
    }
    if (state.canRecallMessage(message)) {
        entries.append(QStringLiteral("recall"));
    }
    if (state.canDeleteMessage(message)) {
        entries.append(QStringLiteral("delete"));
    }
    return entries;
}

// A result also proves that m_parts.state is set and not disposed, which is why callers use the
// state without testing it again. That holds only until the next co_await.
std::optional<TransferMessage> MessageActions::find(const QString& contactId, const QString& messageId) const {
    if (!m_parts.state || m_parts.state->isDisposed()) {
        return std::nullopt;
    }
    return m_parts.state->history().messageFor(contactId, messageId);
}

// Without texts the key itself is returned, so a label or toast is never empty for lack of a
// translation.
QString MessageActions::t(const char* key) const {
    return m_parts.texts ? m_parts.texts->t(QString::fromLatin1(key)) : QString::fromLatin1(key);
}

void MessageActions::toast(const char* key) {
    toastText(t(key));
}

// Outcomes are dropped silently while m_shown is false or when there is no toast host; callers
// need not check either.
void MessageActions::toastText(const QString& text) {
    if (m_shown && m_parts.toasts) {
        m_parts.toasts->show(text);
    }
}

// The message is remembered only when there is at least one entry, so an empty list also means
// that a later choose() does nothing. Opening another menu replaces the remembered message.
QStringList MessageActions::openMenu(const QString& contactId, const QString& messageId) {
    m_menuMessage = find(contactId, messageId);
    const QStringList entries = m_menuMessage ? menuEntries(*m_parts.state, *m_menuMessage) : QStringList();
    if (entries.isEmpty()) {
        m_menuMessage.reset();
    }
    return entries;
}

void MessageActions::choose(const QString& action) {
    // Taking the message out before acting makes a menu good for one choice: a second call finds
    // nothing and returns.
    const std::optional<TransferMessage> message = std::exchange(m_menuMessage, std::nullopt);
    if (!message || !m_shown) {
        return;
    }
    // Each runs on to its end with the message the menu was opened for.
    if (action == QLatin1String("copy")) {
        copy(*message);
    } else if (action == QLatin1String("recall")) {
        recall(*message);
    } else if (action == QLatin1String("delete")) {
        remove(*message);
    }
}

QCoro::Task<void> MessageActions::copy(TransferMessage message) {
    // A message without text becomes an empty string here, so the size can be read below; with no
    // file either, it ends at the empty check without a toast.
    std::optional<QString> text = message.text.value_or(QString());
    // A long text kept in a file of its own is copied whole, and read and trimmed on a worker, as
    // is one that an older history keeps whole.
    const std::optional<QString> file =
        m_parts.state && !m_parts.state->isDisposed() ? m_parts.state->longTexts().pathOf(message) : std::nullopt;
    if (file || text->size() > kTrimOnLoopChars) {
        const auto alive = m_alive.token();
        // The worker gets its own copies of the path and text and touches no member, so it may
        // outlast this object. Only a failed file read yields no value; text held in memory always
        // comes back, trimmed.
        QFuture<std::optional<QString>> preparing =
            QtConcurrent::run([file, text = std::move(*text)]() mutable -> std::optional<QString> {
                std::optional<QString> whole = file ? LongTextStore::readFile(*file) : std::optional(std::move(text));
                if (whole) {
                    *whole = std::move(*whole).trimmed();
                }
                return whole;
            });
        text = co_await preparing;
        if (!alive) {
            co_return;
        }
        if (!text) {
            toast("failed"); // never the start alone, as if it were the whole
            co_return;
        }
    } else {
        text = text->trimmed();
    }
    // Text made only of whitespace is empty after trimming and leaves the clipboard as it was.
    if (text->isEmpty()) {
        co_return;
    }
    // The clipboard holds the text shared; what the platform converts when another program
    // pastes it happens on this thread, as the clipboard lives here.
    QGuiApplication::clipboard()->setText(*text);
    toast("messageCopied");
}

QCoro::Task<void> MessageActions::recall(TransferMessage message) {
    AppState* state = m_parts.state;
    if (!state || !m_parts.confirmation) {
        co_return;
    }
    // The window may have closed while the menu was open.
    if (!state->canRecallMessage(message)) {
        toast("recallExpired");
        co_return;
    }
    const auto alive = m_alive.token();
    QCoro::Task<bool> asking = m_parts.confirmation->ask(t("recall"), t("recallConfirm"), t("recall"));
    const bool yes = co_await asking;
    // The token comes first because m_shown belongs to this object and may be read only while it
    // lives.
    if (!alive || !yes || !m_shown || state->isDisposed()) {
        co_return;
    }
    QCoro::Task<bool> recalling = state->recallMessage(std::move(message));
    const bool recalled = co_await recalling;
    if (!alive) {
        co_return;
    }
    toast(recalled ? "recallSuccess" : "recallFailed");
}

QCoro::Task<void> MessageActions::remove(TransferMessage message) {
    if (!m_parts.state || !m_parts.confirmation) {
        co_return;
    }
    QPointer<AppState> state = m_parts.state;
    // Read before the wait because the object may be gone when the answer arrives, and this flag
    // decides whether the deletion still goes ahead then.
    const bool afterClose = m_deleteAfterClose;
    const auto alive = m_alive.token();
    QCoro::Task<bool> asking = m_parts.confirmation->ask(t("delete"), t("deleteMessageConfirm"), t("delete"), true);
    const bool yes = co_await asking;
    // The state is checked apart from this object's life, through a QPointer that turns null if
    // the state is destroyed while the dialog is open.
    if (!yes || !state || state->isDisposed()) {
        co_return;
    }
    // Where allowed, deleted once confirmed, also when the bubble or this view has gone by then.
    if (!afterClose && (!alive || !m_shown)) {
        co_return;
    }
    QCoro::Task<void> deleting = state->deleteMessageLocally(std::move(message));
    co_await deleting;
}

void MessageActions::open(const QString& contactId, const QString& messageId) {
    if (const std::optional<TransferMessage> message = find(contactId, messageId)) {
        openFile(*message, false);
    }
}

void MessageActions::reveal(const QString& contactId, const QString& messageId) {
    if (const std::optional<TransferMessage> message = find(contactId, messageId)) {
        openFile(*message, true);
    }
}

// Success is silent, for opening and revealing alike; only a failure shows a toast, the same one
// for both.
QCoro::Task<void> MessageActions::openFile(TransferMessage message, bool reveal) {
    AppState* state = m_parts.state;
    if (!state) {
        co_return;
    }
    const auto alive = m_alive.token();
    QCoro::Task<bool> opening =
        reveal ? state->revealMessageFile(std::move(message)) : state->openMessageFile(std::move(message));
    const bool opened = co_await opening;
    if (!alive || opened) {
        co_return;
    }
    toast("cannotOpenFile");
}

void MessageActions::accept(const QString& contactId, const QString& messageId) {
    if (const std::optional<TransferMessage> message = find(contactId, messageId)) {
        m_parts.state->acceptIncomingMessage(*message); // its outcome shows as the new status
    }
}

void MessageActions::reject(const QString& contactId, const QString& messageId) {
    if (const std::optional<TransferMessage> message = find(contactId, messageId)) {
        m_parts.state->rejectIncomingMessage(*message);
    }
}

void MessageActions::pause(const QString& contactId, const QString& messageId) {
    const std::optional<TransferMessage> message = find(contactId, messageId);
    // The state is asked again with the message as it stands now, so a press on a button that is
    // out of date does nothing.
    if (message && m_parts.state->canPauseTransfer(*message)) {
        m_parts.state->pauseTransfer(*message);
    }
}

void MessageActions::resume(const QString& contactId, const QString& messageId) {
    const std::optional<TransferMessage> message = find(contactId, messageId);
    if (message && m_parts.state->canResumeTransfer(*message)) {
        m_parts.state->resumeTransfer(*message);
    }
}

void MessageActions::cancel(const QString& contactId, const QString& messageId) {
    if (const std::optional<TransferMessage> message = find(contactId, messageId)) {
        confirmCancel(*message);
    }
}

// No token is needed: after the dialog only locals and the guarded state are used, so a confirmed
// cancel goes through even if this object has gone.
QCoro::Task<void> MessageActions::confirmCancel(TransferMessage message) {
    if (!m_parts.state || !m_parts.confirmation) {
        co_return;
    }
    QPointer<AppState> state = m_parts.state;
    QCoro::Task<bool> asking =
        m_parts.confirmation->ask(t("cancelTransfer"), t("cancelTransferConfirm"), t("cancelTransfer"), true);
    const bool yes = co_await asking;
    if (!yes || !state || state->isDisposed()) {
        co_return;
    }
    // The transfer may have ended while the dialog was open.
    const std::optional<TransferMessage> now = state->history().messageFor(message.contactId, message.id);
    if (!now || !state->canCancelTransfer(*now)) {
        co_return;
    }
    QCoro::Task<bool> cancelling = state->cancelTransfer(*now);
    co_await cancelling;
}

void MessageActions::resend(const QString& contactId, const QString& messageId) {
    const std::optional<TransferMessage> message = find(contactId, messageId);
    if (message && message->direction == TransferDirection::outgoing && m_parts.state->canResendMessage(*message)) {
        sendAgain(*message);
    }
}

QCoro::Task<void> MessageActions::sendAgain(TransferMessage message) {
    AppState* state = m_parts.state;
    const auto alive = m_alive.token();
    // The name and the file check are taken before the message is moved into the resend. With no
    // local path, or a path where no file exists, a failed send reports "sourceFileMissing"; with
    // the file in place it reports the failure with the file's name.
    const QString name = message.fileName.value_or(QString());
    // Say which step failed: the file left its place, or the send itself did not go.
    const bool present = message.localPath && QFileInfo::exists(*message.localPath);
    QCoro::Task<bool> resending = state->resendMessage(std::move(message));
    const bool sent = co_await resending;
    if (!alive || sent) {
        co_return;
    }
    if (!present) {
        toast("sourceFileMissing");
    } else if (m_parts.texts) {
        toastText(m_parts.texts->fileSendFailed(name));
    }
}

void MessageActions::saveToPhotos(const QString& contactId, const QString& messageId) {
    const std::optional<TransferMessage> message = find(contactId, messageId);
    // One save at a time: requests made while another is running are ignored, not queued.
    if (!message || m_saving) {
        return;
    }
    saveImage(*message);
}

QCoro::Task<void> MessageActions::saveImage(TransferMessage message) {
    QPointer<AppState> state = m_parts.state;
    if (!state) {
        co_return;
    }
    const auto alive = m_alive.token();
    // Set before the first wait, and the coroutine runs up to there within the call, so the flag
    // is already up when saveToPhotos() returns.
    m_saving = true;
    emit savingChanged();
    QCoro::Task<bool> saving = state->saveImageToPhotos(std::move(message));
    const bool saved = co_await saving;
    if (!alive) {
        co_return;
    }
    // Lowered for success and failure alike before the toast, so the next save can start.
    m_saving = false;
    emit savingChanged();
    if (saved) {
        toastText(m_parts.texts ? m_parts.texts->savedTo(t("systemPhotos")) : QString());
    } else {
        toast("cannotOpenFile");
    }
}
