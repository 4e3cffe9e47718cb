/*
 * Keeps a newest-first copy of one contact's messages and answers what each bubble shows from that
 * copy and the live state. attach() stores the collaborators and connects state and language
 * changes to refresh(), the one place where rows are filled; setContactId() empties them first and
 * then goes the same way. Button operations find a message by id and hand it on; those that wait
 * run as coroutines on their own copy and touch the model again only while it is still alive.
 * beginViewing() and endViewing() are paired, so the state gets one end call for each begin.
 */
#include "app/phone/phone_chat_model.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantList>
#include <algorithm>
#include <cmath>

#include "app/desktop/desktop_format.h"
#include "app/desktop/desktop_page_context.h"
#include "app/localization/app_texts.h"
#include "app/phone/phone_format.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/image_store.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "widgets/shared_format.h"

namespace {

// Paused, queued and pending do not count, so KeepForegroundRole is true only while a transfer is
// running in either direction.
bool isTransferring(const TransferMessage& m) {
    return m.status == TransferStatus::sending || m.status == TransferStatus::receiving;
}

// Diagnostics are offered only for these three endings, and only when the state has them enabled.
bool endedBadly(const TransferMessage& m) {
    return m.status == TransferStatus::failed || m.status == TransferStatus::rejected ||
           m.status == TransferStatus::cancelled;
}

// The picture of each attachment the viewer and the tiles can show: the local file when there is
// one, else the inline payload.
QVariantList imageSources(const TransferMessage& m, ImageStore* images) {
    QVariantList out;
    const QList<TransferAttachment> entries = m.fileAttachments();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TransferAttachment& a = entries[i];
        QString source;
        if (SharedFormat::canOpenAttachment(a)) {
            // Reading localPath without a check relies on canOpenAttachment() being true only for
            // an attachment that has one.
            source = ImageStore::fileSource(*a.localPath);
        } else if (images && a.payloadBase64 && !a.payloadBase64->isEmpty()) {
            // The index makes the key differ between attachments of one message: the third picture
            // of message "m7" is "m7/2".
            source = images->payloadSource(QStringLiteral("%1/%2").arg(m.id).arg(i), *a.payloadBase64);
        }
        // An attachment without a picture still gets an entry, with an empty source, so positions
        // in the list match positions in the attachments.
        out.append(QVariantMap{{QStringLiteral("name"), a.name}, {QStringLiteral("source"), source}});
    }
    return out;
}

} // namespace

PhoneChatModel::PhoneChatModel(QObject* parent) : QAbstractListModel(parent) {}

// Without this the state would go on treating the conversation as viewed after the screen is gone.
// The state must therefore outlive a model that is still viewing.
PhoneChatModel::~PhoneChatModel() {
    endViewing();
}

// QML calls this once the initial properties are set, so contactId may already have a value.
// setContactId() could load nothing then, and the refresh() at the end of attach() catches up.
// Without a page context the model stays unattached and empty.
void PhoneChatModel::componentComplete() {
    if (const DesktopPageContext* context = DesktopPageContext::of(this)) {
        const DesktopPageContext::Parts& parts = context->parts();
        // State, texts and toasts are dereferenced and must be set; the dialog and the image store
        // are passed as pointers and may be null.
        attach(*parts.state, *parts.texts, *parts.toasts, parts.confirmation, parts.images);
    }
}

// Meant to be called once: a second call would add further connections, and refresh() would then
// run more than once for a change.
void PhoneChatModel::attach(AppState& state, const AppTexts& texts, ToastHost& toasts, ConfirmationDialog* confirm,
                            ImageStore* images) {
    m_images = images;
    m_state = &state;
    m_texts = &texts;
    m_toasts = &toasts;
    m_confirm = confirm;
    connect(m_state, &AppState::changed, this, &PhoneChatModel::refresh);
    connect(m_texts, &AppTexts::languageChanged, this, &PhoneChatModel::refresh);
    refresh();
}

void PhoneChatModel::setContactId(const QString& id) {
    if (id == m_contactId) {
        return;
    }
    // Must come before the id changes, so that the old conversation is the one whose viewing ends.
    // Viewing does not restart by itself: the screen has to call beginViewing() for the new
    // contact.
    endViewing();
    m_contactId = id;
    // Dropping the old rows here keeps refresh() from comparing the messages of two different
    // conversations.
    beginResetModel();
    m_messages.clear();
    endResetModel();
    refresh();
    // refresh() returns without this signal when there is no state or the id is empty, yet
    // contactId has changed in those cases too.
    emit contactChanged();
}

// Being offline takes precedence over trust: a trusted contact that is offline gets the offline
// text. Before attach() the result is empty.
QString PhoneChatModel::subtitle() const {
    if (!m_texts) {
        return {};
    }
    if (!m_contact.isOnline) {
        return m_texts->t(QStringLiteral("offlineCannotSend"));
    }
    return m_texts->t(m_contact.isTrusted ? QStringLiteral("autoReceiveStatus")
                                          : QStringLiteral("confirmBeforeReceive"));
}

// Does nothing while already viewing, which keeps the begin and end calls to the state balanced
// however often the screen calls it.
void PhoneChatModel::beginViewing() {
    if (!m_state || m_contactId.isEmpty() || m_viewing) {
        return;
    }
    m_state->selectContact(m_contactId);
    m_state->beginViewingContact(m_contactId);
    // The id is remembered so that the end call names the same contact as the begin call.
    m_viewedId = m_contactId;
    m_viewing = true;
    emit viewingChanged();
}

void PhoneChatModel::endViewing() {
    if (!m_viewing) {
        return;
    }
    // Cleared before the state is called, so a nested call to endViewing() returns at once and
    // does not end the viewing twice.
    m_viewing = false;
    if (m_state) {
        m_state->endViewingContact(m_viewedId);
    }
    emit viewingChanged();
}

void PhoneChatModel::refresh() {
    if (!m_state || m_contactId.isEmpty()) {
        return;
    }
    m_contact = m_state->contactFor(m_contactId);
    emit contactChanged();
    const QList<TransferMessage> oldestFirst = m_state->messagesFor(m_contact.id);
    QVector<TransferMessage> next;
    next.reserve(oldestFirst.size());
    // The state's list runs from oldest to newest; it is turned round because row 0 is the newest
    // message.
    for (auto it = oldestFirst.crbegin(); it != oldestFirst.crend(); ++it) {
        next.append(*it);
    }
    // The old rows are the new ones' tail when messages only arrived: insert them at the bottom.
    const qsizetype added = next.size() - m_messages.size();
    // Only ids are compared. With rows c, b, a and a new list d, c, b, a, added is 1 and next[1]
    // to next[3] match, so only row 0 is inserted. A removed message makes added negative, and a
    // replaced or reordered one breaks the match; both lead to a full reset.
    bool tail = added >= 0;
    for (qsizetype i = 0; tail && i < m_messages.size(); ++i) {
        tail = next[added + i].id == m_messages[i].id;
    }
    if (!tail) {
        beginResetModel();
        m_messages = std::move(next);
        endResetModel();
        emit countChanged();
        return;
    }
    if (added > 0) {
        // The view must hear of the insertion before m_messages changes, because rowCount() reads
        // its size directly.
        beginInsertRows({}, 0, int(added) - 1);
        m_messages = std::move(next);
        endInsertRows();
        emit countChanged();
    } else {
        // The ids agree one for one, so the rows stay where they are and only their contents, such
        // as status or text, are exchanged.
        m_messages = std::move(next);
    }
    if (!m_messages.isEmpty()) {
        emit dataChanged(index(int(added)), index(int(m_messages.size()) - 1));
    }
}

int PhoneChatModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant PhoneChatModel::data(const QModelIndex& index, int role) const {
    // Roles read the state as well as the stored message. attach() sets state and texts together,
    // so this check covers m_texts in roleValue() too.
    if (!index.isValid() || index.row() >= m_messages.size() || !m_state) {
        return {};
    }
    return roleValue(m_messages[index.row()], role);
}

QVariant PhoneChatModel::roleValue(const TransferMessage& m, int role) const {
    const bool outgoing = m.direction == TransferDirection::outgoing;
    switch (role) {
    case MessageIdRole:
        return m.id;
    case OutgoingRole:
        return outgoing;
    case KindRole:
        return transferKindName(m.kind);
    case TitleRole:
        return PhoneFormat::title(*m_texts, m);
    case StatusLineRole:
        return PhoneFormat::statusLine(*m_texts, m);
    case SavedLocationRole:
        if (!SharedFormat::showsSavedLocation(m)) {
            return QString();
        }
        // A file still waiting for its answer has a whole sentence ("will be saved to ...")
        // as its label; "saved to" before it would say it is already there.
        if (m.status == TransferStatus::pending) {
            return m_state->savedLocationLabelFor(m);
        }
        return m_texts->savedTo(m_state->savedLocationLabelFor(m));
    case ShowsProgressRole:
        return SharedFormat::showsTransferProgress(m, m_state->transferProgressFor(m));
    case ProgressRole:
        // Unknown progress counts as 0, and the clamp keeps the bar within its range whatever the
        // state reports.
        return std::clamp(m_state->transferProgressFor(m).value_or(0.0), 0.0, 1.0);
    case PercentTextRole: {
        const double fraction = m_state->transferProgressFor(m).value_or(0.0);
        // Rounds to the nearest whole percent: 0.456 becomes 45.6, plus 0.5 is 46.1, and the floor
        // gives "46%".
        return QString::number(int(std::floor(std::clamp(fraction * 100, 0.0, 100.0) + 0.5))) + QLatin1Char('%');
    }
    case KeepForegroundRole:
        return isTransferring(m);
    case CanPauseRole:
        return m_state->canPauseTransfer(m);
    case ResumeKeyRole:
        // Empty when there is nothing to resume (a pausable transfer offers pause instead).
        if (m_state->canPauseTransfer(m) || !m_state->canResumeTransfer(m)) {
            return QString();
        }
        // The answer is a text key, not a finished label. A resumable transfer that failed reads
        // "retry"; one in another state, such as paused, reads "resume".
        return m.status == TransferStatus::failed ? QStringLiteral("retry") : QStringLiteral("resume");
    case CanCancelRole:
        return m_state->canCancelTransfer(m);
    case CanShowDetailsRole:
        return m_state->canShowTransferDetails(m);
    case ShowsDiagnosticsRole:
        return m_state->transferDiagnosticsEnabled() && endedBadly(m);
    case CanOpenRole:
        return DesktopFormat::canOpen(m);
    case ShowsFileRowRole:
        // A pending message gets no file row even when its file can be opened.
        return DesktopFormat::canOpen(m) && m.status != TransferStatus::pending;
    case ShowsFileDetailsRole:
        return m_state->canShowTransferDetails(m) && !m.folderFiles.isEmpty();
    case AwaitsConfirmRole:
        // Only the receiving side can answer, so an outgoing message that is still pending shows
        // no accept or reject.
        return !outgoing && m.status == TransferStatus::pending;
    case CanResendRole:
        return outgoing && m_state->canResendMessage(m);
    case ImagesRole:
        return m.kind == TransferKind::image ? imageSources(m, m_images) : QVariantList();
    case FileNameRole:
        return m.fileName.value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> PhoneChatModel::roleNames() const {
    return {{MessageIdRole, "messageId"},
            {OutgoingRole, "outgoing"},
            {KindRole, "kind"},
            {TitleRole, "title"},
            {StatusLineRole, "statusLine"},
            {SavedLocationRole, "savedLocation"},
            {ShowsProgressRole, "showsProgress"},
            {ProgressRole, "progress"},
            {PercentTextRole, "percentText"},
            {KeepForegroundRole, "keepForeground"},
            {CanPauseRole, "canPause"},
            {ResumeKeyRole, "resumeKey"},
            {CanCancelRole, "canCancel"},
            {CanShowDetailsRole, "canShowDetails"},
            {ShowsDiagnosticsRole, "showsDiagnostics"},
            {CanOpenRole, "canOpen"},
            {ShowsFileRowRole, "showsFileRow"},
            {ShowsFileDetailsRole, "showsFileDetails"},
            {AwaitsConfirmRole, "awaitsConfirm"},
            {CanResendRole, "canResend"},
            {ImagesRole, "images"},
            {FileNameRole, "fileName"}};
}

// The pointer is valid only until m_messages is next replaced, so coroutines take the message by
// value. An unknown id gives null, which callers treat as nothing to do. Rows exist only after
// attach(), so a found message also means that m_state is set.
const TransferMessage* PhoneChatModel::find(const QString& id) const {
    for (const TransferMessage& m : m_messages) {
        if (m.id == id) {
            return &m;
        }
    }
    return nullptr;
}

void PhoneChatModel::toastText(const QString& text) {
    if (m_toasts) {
        m_toasts->show(text);
    }
}

void PhoneChatModel::toastKey(const char* key) {
    if (m_texts) {
        toastText(m_texts->t(QString::fromLatin1(key)));
    }
}

bool PhoneChatModel::open(const QString& messageId) {
    const TransferMessage* m = find(messageId);
    if (!m || !DesktopFormat::canOpen(*m)) {
        return false;
    }
    // A picture starts nothing here: true tells the caller to open its viewer. For other kinds the
    // file is opened in the background and the answer is false, as it is for a message that cannot
    // be opened.
    if (m->kind == TransferKind::image) {
        return true;
    }
    runOpen(*m);
    return false;
}

QCoro::Task<> PhoneChatModel::runOpen(TransferMessage message) {
    // Taken before the wait, because afterwards the model may be destroyed and m_alive could no
    // longer be read. The other coroutines that use the model after waiting follow the same
    // pattern.
    const auto alive = m_alive.token();
    auto opening = m_state->openMessageFile(std::move(message));
    const bool opened = co_await opening;
    if (alive && !opened) {
        toastKey("cannotOpenFile");
    }
}

void PhoneChatModel::reveal(const QString& messageId) {
    if (const TransferMessage* m = find(messageId)) {
        runReveal(*m);
    }
}

QCoro::Task<> PhoneChatModel::runReveal(TransferMessage message) {
    const auto alive = m_alive.token();
    auto revealing = m_state->revealMessageFile(std::move(message));
    const bool shown = co_await revealing;
    if (alive && !shown) {
        toastKey("cannotOpenFile");
    }
}

void PhoneChatModel::accept(const QString& messageId) {
    if (const TransferMessage* m = find(messageId)) {
        // The lambda captures nothing because the closure is gone once this statement ends, while
        // the coroutine may still be waiting. Its parameters live in the coroutine's own frame. It
        // does not use the model afterwards, so it needs no token.
        [](AppState* state, TransferMessage message) -> QCoro::Task<> {
            auto accepting = state->acceptIncomingMessage(std::move(message));
            co_await accepting;
        }(m_state, *m);
    }
}

void PhoneChatModel::reject(const QString& messageId) {
    if (const TransferMessage* m = find(messageId)) {
        m_state->rejectIncomingMessage(*m);
    }
}

void PhoneChatModel::pause(const QString& messageId) {
    if (const TransferMessage* m = find(messageId)) {
        m_state->pauseTransfer(*m);
    }
}

void PhoneChatModel::resume(const QString& messageId) {
    if (const TransferMessage* m = find(messageId)) {
        m_state->resumeTransfer(*m);
    }
}

void PhoneChatModel::resend(const QString& messageId) {
    if (const TransferMessage* m = find(messageId)) {
        runResend(*m);
    }
}

QCoro::Task<> PhoneChatModel::runResend(TransferMessage message) {
    const auto alive = m_alive.token();
    // The name and the path are read before the message is moved into resendMessage(), since they
    // are needed for the toast afterwards.
    const QString name = message.fileName.value_or(QString());
    // Say which step failed: the file left its place, or the send itself did not go.
    const bool present = message.localPath && QFileInfo::exists(*message.localPath);
    auto resending = m_state->resendMessage(std::move(message));
    const bool sent = co_await resending;
    if (!alive || sent) {
        co_return;
    }
    if (!present) {
        toastKey("sourceFileMissing");
    } else {
        toastText(m_texts->fileSendFailed(name));
    }
}

// Without a dialog nothing is cancelled, as the question cannot be asked.
void PhoneChatModel::cancel(const QString& messageId) {
    if (const TransferMessage* m = find(messageId); m && m_confirm) {
        runCancel(*m);
    }
}

QCoro::Task<> PhoneChatModel::runCancel(TransferMessage message) {
    const auto alive = m_alive.token();
    auto asking = m_confirm->ask(m_texts->t(QStringLiteral("cancelTransfer")),
                                 m_texts->t(QStringLiteral("cancelTransferConfirm")),
                                 m_texts->t(QStringLiteral("cancelTransfer")), true);
    const bool yes = co_await asking;
    // The token is tested before any member is used: if the screen closed while the question was
    // open, the transfer goes on.
    if (!alive || !yes) {
        co_return;
    }
    auto cancelling = m_state->cancelTransfer(std::move(message));
    co_await cancelling;
}

// An unknown id gives three times false and a count of 0. Otherwise count is the number of true
// entries: copy and delete without recall give 2.
QVariantMap PhoneChatModel::actionsFor(const QString& messageId) const {
    const TransferMessage* m = find(messageId);
    const bool copy = m && SharedFormat::canCopyMessageText(*m);
    const bool recall = m && m_state->canRecallMessage(*m);
    const bool remove = m && m_state->canDeleteMessage(*m);
    return {{QStringLiteral("copy"), copy},
            {QStringLiteral("recall"), recall},
            {QStringLiteral("delete"), remove},
            {QStringLiteral("count"), int(copy) + int(recall) + int(remove)}};
}

// Action names are the keys that actionsFor() hands out; any other name does nothing.
void PhoneChatModel::runAction(const QString& messageId, const QString& action) {
    const TransferMessage* m = find(messageId);
    if (!m) {
        return;
    }
    if (action == QLatin1String("copy")) {
        const QString text = m->text.value_or(QString()).trimmed();
        // Text made only of white space leaves the clipboard as it was and shows no toast.
        if (text.isEmpty()) {
            return;
        }
        QGuiApplication::clipboard()->setText(text);
        toastKey("messageCopied");
    } else if (action == QLatin1String("recall")) {
        runRecall(*m);
    } else if (action == QLatin1String("delete")) {
        runDelete(*m);
    }
}

QCoro::Task<> PhoneChatModel::runRecall(TransferMessage message) {
    // Asked again because the menu may have stayed open since actionsFor() allowed the recall. The
    // time spent in the dialog is not checked here; the result of recallMessage() decides the
    // final toast.
    if (!m_state->canRecallMessage(message)) {
        toastKey("recallExpired");
        co_return;
    }
    if (!m_confirm) {
        co_return;
    }
    const auto alive = m_alive.token();
    auto asking = m_confirm->ask(m_texts->t(QStringLiteral("recall")), m_texts->t(QStringLiteral("recallConfirm")),
                                 m_texts->t(QStringLiteral("recall")));
    const bool yes = co_await asking;
    if (!alive || !yes) {
        co_return;
    }
    auto recalling = m_state->recallMessage(std::move(message));
    const bool recalled = co_await recalling;
    if (alive) {
        toastKey(recalled ? "recallSuccess" : "recallFailed");
    }
}

QCoro::Task<> PhoneChatModel::runDelete(TransferMessage message) {
    if (!m_confirm) {
        co_return;
    }
    const auto alive = m_alive.token();
    auto asking =
        m_confirm->ask(m_texts->t(QStringLiteral("delete")), m_texts->t(QStringLiteral("deleteMessageConfirm")),
                       m_texts->t(QStringLiteral("delete")), true);
    const bool yes = co_await asking;
    // A screen closed meanwhile deletes nothing.
    if (!alive || !yes) {
        co_return;
    }
    auto deleting = m_state->deleteMessageLocally(std::move(message));
    co_await deleting;
}

void PhoneChatModel::saveToPhotos(const QString& messageId) {
    if (const TransferMessage* m = find(messageId)) {
        runSave(*m);
    }
}

void PhoneChatModel::runSave(const TransferMessage& message) {
    // The save runs to its end between the two signals, so the false signal follows on failure as
    // well, and the toast comes after it.
    emit savingChanged(true);
    const bool saved = m_state->saveImageToPhotos(message);
    emit savingChanged(false);
    if (saved) {
        toastText(m_texts->savedTo(m_texts->t(QStringLiteral("systemPhotos"))));
    } else {
        toastKey("cannotOpenFile");
    }
}
