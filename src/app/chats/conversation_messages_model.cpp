/*
 * Presents one conversation's messages as rows and keeps them in step with the history. The list
 * is held oldest first, and a reversed view only changes how places map to rows. A change on the
 * bus goes first to updateRows, which touches just the named messages; when that cannot place them
 * it returns false and rebuild compares whole lists through syncTo. Roles are worked out in data()
 * from the message and the state at the time of reading. The signals for rows, count, contact and
 * appended messages leave from these paths.
 */
#include "app/chats/conversation_messages_model.h"

#include <algorithm>

#include "app/chats/bubble_texts.h"
#include "app/chats/chat_parts.h"
#include "app/chats/chat_preview_images.h"
#include "app/chats/contact_fields.h"
#include "app/desktop/desktop_format.h"
#include "app/localization/app_texts.h"
#include "app/shared_format.h"
#include "app/views/bounded_text.h"
#include "state/app_state.h"
#include "state/changes/change_bus.h"
#include "state/changes/recent_message.h"
#include "state/history/long_text_store.h"
#include "state/history/message_history.h"

namespace {

// The endings for which the diagnostics entry is offered, provided the diagnostics setting is on.
bool endedBadly(TransferStatus status) {
    return status == TransferStatus::failed || status == TransferStatus::rejected ||
           status == TransferStatus::cancelled;
}

} // namespace

ConversationMessagesModel::ConversationMessagesModel(QObject* parent) : KeyedRowsModel(parent) {}

ConversationMessagesModel::~ConversationMessagesModel() {
    // A view that went without saying so stops viewing here.
    for (const QString& id : std::as_const(m_viewed)) {
        if (m_state && !m_state->isDisposed()) {
            m_state->endViewingContact(id);
        }
    }
}

void ConversationMessagesModel::componentComplete() {
    // Parts attached by hand stay as they are; a second attach would connect the bus again and
    // handle each change twice.
    if (m_parts.state) {
        return;
    }
    if (const std::optional<DesktopPageContext::Parts> parts = chatPartsOf(this, "ConversationMessagesModel")) {
        attach(*parts, ChatPreviewImages::of(this));
    }
}

void ConversationMessagesModel::attach(const DesktopPageContext::Parts& parts, ChatPreviewImages* previews) {
    m_parts = parts;
    m_state = parts.state;
    // The previews may be null. Pictures from files still work then, as their address is made by a
    // static function, but inline ones have no place to be remembered and show no source.
    m_previews = previews;
    if (!m_parts.state) {
        return;
    }
    connect(&m_parts.state->changeBus(), &ChangeBus::changes, this, &ConversationMessagesModel::onStateChanges);
    if (m_parts.texts) {
        connect(m_parts.texts, &AppTexts::languageChanged, this, [this]() {
            if (!m_list.isEmpty()) {
                // No roles are named, which tells views to read all of them again: titles, status
                // lines and saved places all contain localized words.
                emit dataChanged(index(0), index(count() - 1));
            }
        });
    }
    rebuild();
}

// Clears the rows before filling them, so that syncTo starts from nothing and does not match rows
// of two conversations. As the list grows from empty, a conversation with messages also emits
// appended.
void ConversationMessagesModel::setContactId(const QString& id) {
    if (id == m_contactId) {
        return;
    }
    m_contactId = id;
    // Another conversation is a new list, not an edit of the old one.
    beginResetModel();
    m_list.clear();
    endResetModel();
    emit contactIdChanged();
    rebuild();
    // Needed for a switch to a conversation without messages: syncTo then sees zero before and
    // zero after and reports no count change, although the old rows are gone.
    emit countChanged();
}

void ConversationMessagesModel::setReversed(bool reversed) {
    if (reversed == m_reversed) {
        return;
    }
    // The messages stay where they are in the list; only their rows move, and as nearly all of
    // them do, a reset replaces single moves.
    beginResetModel();
    m_reversed = reversed;
    endResetModel();
    emit reversedChanged();
}

QVariantMap ConversationMessagesModel::contact() const {
    return m_contact ? contactFields(*m_contact) : QVariantMap();
}

QHash<int, QByteArray> ConversationMessagesModel::roleNames() const {
    return {{MessageIdRole, "messageId"},
            {KindRole, "kind"},
            {StatusRole, "status"},
            {OutgoingRole, "outgoing"},
            {TitleRole, "title"},
            {TitleCutRole, "titleCut"},
            {TitleSelectableRole, "titleSelectable"},
            {StatusLineRole, "statusLine"},
            {SavedLineRole, "savedLine"},
            {ShowsProgressRole, "showsProgress"},
            {ProgressRole, "progress"},
            {PercentTextRole, "percentText"},
            {ShowsTipRole, "showsTip"},
            {CanPauseRole, "canPause"},
            {CanResumeRole, "canResume"},
            {ResumeTextRole, "resumeText"},
            {CanCancelRole, "canCancel"},
            {CanShowDetailsRole, "canShowDetails"},
            {ShowsDiagnosticsRole, "showsDiagnostics"},
            {CanOpenRole, "canOpen"},
            {AwaitsDecisionRole, "awaitsDecision"},
            {HasActionsRole, "hasActions"},
            {IsImageRole, "isImage"},
            {IsVideoRole, "isVideo"},
            {PreviewSourceRole, "previewSource"},
            {TileSourcesRole, "tileSources"},
            {TileCountRole, "tileCount"},
            {HiddenCountRole, "hiddenCount"},
            {ClockTextRole, "clockText"},
            {FileNameRole, "fileName"},
            {StatusLineWithSizeRole, "statusLineWithSize"},
            {CanResendRole, "canResend"},
            {ShowsFileDetailsRole, "showsFileDetails"},
            {ImagesRole, "images"}};
}

QVariant ConversationMessagesModel::data(const QModelIndex& index, int role) const {
    // Unlike the conversation list, no role can be read without both state and texts, so the code
    // below uses them without further tests.
    if (!index.isValid() || index.row() >= count() || !m_parts.state || !m_parts.texts) {
        return {};
    }
    const TransferMessage& message = messageAt(index.row());
    const AppState& state = *m_parts.state;
    const AppTexts& texts = *m_parts.texts;
    const bool outgoing = message.direction == TransferDirection::outgoing;
    switch (role) {
    case MessageIdRole:
        return message.id;
    case KindRole:
        return transferKindName(message.kind);
    case StatusRole:
        return transferStatusName(message.status);
    case OutgoingRole:
        return outgoing;
    case TitleRole:
        return BoundedText::cut(BubbleTexts::title(texts, message), BoundedText::kBubbleChars);
    case TitleCutRole:
        // A message with a text file counts as cut whatever the length of its title, so the view
        // can offer the whole text through wholeTextFile.
        return message.textFile || BoundedText::isCut(BubbleTexts::title(texts, message), BoundedText::kBubbleChars);
    case TitleSelectableRole:
        return isTextKind(message.kind);
    case StatusLineRole:
        return BubbleTexts::statusLine(texts, message);
    case SavedLineRole:
        return BubbleTexts::savedLine(texts, message,
                                      [&state](const TransferMessage& m) { return state.savedLocationLabelFor(m); });
    case ShowsProgressRole:
        return SharedFormat::showsTransferProgress(message, state.transferProgressFor(message));
    case ProgressRole:
        // Unknown progress reads as zero, and values outside the range are pulled in, so a
        // progress bar gets a number between 0 and 1.
        return std::clamp(state.transferProgressFor(message).value_or(0.0), 0.0, 1.0);
    case PercentTextRole:
        return BubbleTexts::percentText(state.transferProgressFor(message));
    case ShowsTipRole:
        return message.status == TransferStatus::sending || message.status == TransferStatus::receiving;
    case CanPauseRole:
        return state.canPauseTransfer(message);
    case CanResumeRole:
        // Pausing takes precedence: where both would be possible only pause is offered, so the two
        // roles are not true together.
        return !state.canPauseTransfer(message) && state.canResumeTransfer(message);
    case ResumeTextRole:
        return BubbleTexts::resumeText(texts, message);
    case CanCancelRole:
        return state.canCancelTransfer(message);
    case CanShowDetailsRole:
        return state.canShowTransferDetails(message);
    case ShowsDiagnosticsRole:
        return m_diagnostics && endedBadly(message.status);
    case CanOpenRole:
        return DesktopFormat::canOpen(message) && message.status != TransferStatus::pending;
    case AwaitsDecisionRole:
        return !outgoing && message.status == TransferStatus::pending;
    case HasActionsRole:
        return SharedFormat::canCopyMessageText(message) || state.canDeleteMessage(message) ||
               state.canRecallMessage(message);
    case IsImageRole:
        return message.kind == TransferKind::image;
    case IsVideoRole:
        return message.kind == TransferKind::video;
    case PreviewSourceRole: {
        // A video shows its play panel: no picture is drawn from the video file itself.
        if (message.kind != TransferKind::image) {
            return QString();
        }
        const QList<TransferAttachment> entries = message.fileAttachments();
        // From two pictures on the tiles take over, so the single preview stays empty; with
        // exactly one, that attachment is the preview.
        if (message.kind == TransferKind::image && entries.size() >= 2) {
            return QString();
        }
        if (entries.isEmpty()) {
            // An image without attachment entries can still have a file of its own, which then
            // serves as the preview.
            return message.localPath ? ChatPreviewImages::fileSource(*message.localPath) : QString();
        }
        return pictureOf(message, entries.first(), 0);
    }
    case TileSourcesRole:
        return tileSources(message);
    case TileCountRole: {
        const qsizetype entries = message.kind == TransferKind::image ? message.fileAttachments().size() : 0;
        // A single picture has no tiles. Beyond the limit the surplus goes to the hidden count:
        // with three pictures more than kMaxTiles, this role gives kMaxTiles and the hidden count
        // gives 3.
        return entries >= 2 ? static_cast<int>(std::min<qsizetype>(entries, kMaxTiles)) : 0;
    }
    case HiddenCountRole: {
        const qsizetype entries = message.kind == TransferKind::image ? message.fileAttachments().size() : 0;
        return entries > kMaxTiles ? static_cast<int>(entries - kMaxTiles) : 0;
    }
    case ClockTextRole:
        return SharedFormat::clockText(message.timestamp);
    case FileNameRole:
        return BoundedText::cut(message.fileName.value_or(QString()), BoundedText::kLineChars);
    case StatusLineWithSizeRole:
        return BubbleTexts::statusLine(texts, message, BubbleTexts::Size::shown);
    case CanResendRole:
        return outgoing && state.canResendMessage(message);
    case ShowsFileDetailsRole:
        return state.canShowTransferDetails(message) && !message.folderFiles.isEmpty();
    case ImagesRole:
        return images(message);
    default:
        return {};
    }
}

QString ConversationMessagesModel::pictureOf(const TransferMessage& message, const TransferAttachment& attachment,
                                             int entry) const {
    // A file on disk is preferred to the inline payload. When the path gives no address, the code
    // goes on to the payload instead of giving up, and an empty string means there is no picture
    // to show.
    if (attachment.localPath && !attachment.localPath->isEmpty()) {
        const QString source = ChatPreviewImages::fileSource(*attachment.localPath);
        if (!source.isEmpty()) {
            return source;
        }
    }
    if (m_previews && message.kind == TransferKind::image && attachment.payloadBase64) {
        // The entry number is part of the key, so the pictures of one message do not overwrite
        // each other: the second picture of message "m" is remembered as "m/1".
        return m_previews->inlineSource(message.id + QLatin1Char('/') + QString::number(entry),
                                        *attachment.payloadBase64);
    }
    return {};
}

QStringList ConversationMessagesModel::tileSources(const TransferMessage& message) const {
    if (message.kind != TransferKind::image) {
        return {};
    }
    const QList<TransferAttachment> entries = message.fileAttachments();
    if (entries.size() < 2) {
        return {};
    }
    QStringList out;
    for (int i = 0; i < kMaxTiles && i < entries.size(); ++i) {
        // An attachment without a picture adds an empty string and is not left out, so the
        // position of a tile remains the position of its attachment.
        out.append(pictureOf(message, entries[i], i));
    }
    return out;
}

QVariantList ConversationMessagesModel::images(const TransferMessage& message) const {
    if (message.kind != TransferKind::image) {
        return {};
    }
    const QList<TransferAttachment> entries = message.fileAttachments();
    QVariantList out;
    out.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        out.append(QVariantMap{{QStringLiteral("name"), BoundedText::cut(entries[i].name, BoundedText::kLineChars)},
                               {QStringLiteral("source"), pictureOf(message, entries[i], i)}});
    }
    return out;
}

QString ConversationMessagesModel::wholeTitle(const QString& messageId) const {
    const int row = indexOf(messageId);
    return row >= 0 && m_parts.texts ? BubbleTexts::title(*m_parts.texts, messageAt(row)) : QString();
}

QString ConversationMessagesModel::wholeTextFile(const QString& messageId) const {
    const int row = indexOf(messageId);
    if (row < 0 || !m_parts.state || m_parts.state->isDisposed()) {
        return {};
    }
    return m_parts.state->longTexts().pathOf(messageAt(row)).value_or(QString());
}

int ConversationMessagesModel::indexOf(const QString& messageId) const {
    const qsizetype at = recentIndexOf(&m_list, messageId);
    // The search gives a place in the oldest-first list; rowOf turns it into the row a view uses,
    // which differs when the list is reversed.
    return at < 0 ? -1 : rowOf(at, 1, m_list.size());
}

// Looks for an id around a known place instead of through the whole list. For place 10 and reach 2
// it tries 8 to 12, cut to the ends of the list; an empty list gives -1.
qsizetype ConversationMessagesModel::shownAt(const QString& id, qsizetype at, qsizetype reach) const {
    const qsizetype last = std::min(at + reach, m_list.size() - 1);
    for (qsizetype i = std::max<qsizetype>(0, at - reach); i <= last; ++i) {
        if (m_list.at(i).id == id) {
            return i;
        }
    }
    return -1;
}

void ConversationMessagesModel::beginViewing(const QString& contactId) {
    if (m_state && !m_state->isDisposed() && !contactId.isEmpty()) {
        m_state->beginViewingContact(contactId);
        // Remembered so that the destructor can end what the view did not. An id may stand here
        // more than once, and endViewing takes out one entry at a time.
        m_viewed.append(contactId);
    }
}

void ConversationMessagesModel::endViewing(const QString& contactId) {
    if (m_state && !m_state->isDisposed() && !contactId.isEmpty()) {
        m_state->endViewingContact(contactId);
        m_viewed.removeOne(contactId);
    }
}

void ConversationMessagesModel::select() {
    if (m_state && !m_state->isDisposed() && !m_contactId.isEmpty()) {
        m_state->selectContact(m_contactId);
    }
}

QString ConversationMessagesModel::newestId() const {
    return m_list.isEmpty() ? QString() : m_list.last().id;
}

// Picks the cheapest update that covers the change. Named messages are handled before progress, so
// that a message that has just arrived has its row when its progress is looked at.
void ConversationMessagesModel::onStateChanges(StateChanges what) {
    AppState* state = m_parts.state;
    if (!state || state->isDisposed() || m_contactId.isEmpty()) {
        return;
    }
    const ChangeBus& bus = state->changeBus();
    // Whole passes for what can change every row: a replaced list, the diagnostics switch, files.
    if (bus.allMessages() || bus.conversations().contains(m_contactId) ||
        what.testAnyFlags(StateChange::settings | StateChange::files)) {
        rebuild();
        return;
    }
    bool whole = false;
    if (const auto changed = bus.messages().constFind(m_contactId); changed != bus.messages().cend()) {
        whole = !updateRows(changed.value(), false);
    }
    // Once the first step has failed the progress step is skipped, because the rebuild below reads
    // the messages afresh and so includes their progress.
    if (!whole) {
        if (const auto moved = bus.progress().constFind(m_contactId); moved != bus.progress().cend()) {
            whole = !updateRows(moved.value(), true);
        }
    }
    if (whole) {
        rebuild();
        return;
    }
    // Only reached when no rebuild ran; a rebuild refreshes the contact itself.
    if (what.testAnyFlags(StateChange::contacts | StateChange::peers)) {
        refreshContact();
    }
}

// Applies the changes of the named messages row by row and returns false when the caller has to
// rebuild. Some rows may already have changed by then; that does no harm, as each change was
// announced and syncTo starts from whatever the list holds. With progressOnly fewer roles are
// reported. The caller has checked the state before.
bool ConversationMessagesModel::updateRows(const QSet<QString>& ids, bool progressOnly) {
    const MessageList* list = m_parts.state->history().messagesFor(m_contactId);
    const qsizetype stored = list ? list->size() : 0;
    // A flipped diagnostics switch can alter rows outside the named ids, so it is left to the
    // whole pass, which also stores the new value.
    if (m_parts.state->transferDiagnosticsEnabled() != m_diagnostics) {
        return false;
    }
    // The rows are the history's list before these changes: each moved a message by one place at most.
    const qsizetype reach = ids.size();
    // Ids are looked for near the newest end only; a change further back, or of an id in neither
    // list, is found where the two lists stopped sharing chunks (a whole pass), whatever their length.
    const qsizetype window = kMaxRowsSynced + reach;
    QList<qsizetype> fresh; // places in the history's list
    for (const QString& id : ids) {
        // A row shown within the window stood at most `reach` places from its message.
        const qsizetype at = recentIndexOf(list, id, window + 2 * reach);
        // A message still in the history is looked for near its place there; one that is gone has
        // no such place and is looked for among the newest rows shown.
        const qsizetype shown = at < 0 ? recentIndexOf(&m_list, id, window) : shownAt(id, at, reach);
        if (at < 0) {
            if (shown < 0) {
                return false; // far back, or never shown and gone
            }
            // The row is worked out while the message is still in the list, since the mapping
            // depends on the length before the removal.
            const int row = rowOf(shown, 1, m_list.size());
            beginRemoveRows({}, row, row);
            m_list.removeAt(shown);
            endRemoveRows();
            emit countChanged();
            continue;
        }
        if (shown >= 0) {
            // An id can be named although its message is the same as the one shown; then no signal
            // is sent and the row is not drawn again.
            if (!(m_list.at(shown) == list->at(at))) {
                m_list[shown] = list->at(at);
                const QModelIndex changed = index(rowOf(shown, 1, m_list.size()));
                if (progressOnly) {
                    // Progress moves often, so only the roles that follow it are announced, and
                    // views need not read pictures or titles again.
                    emit dataChanged(changed, changed,
                                     {ShowsProgressRole, ProgressRole, PercentTextRole, StatusLineRole,
                                      StatusLineWithSizeRole});
                } else {
                    emit dataChanged(changed, changed);
                }
            }
            continue;
        }
        // A new message takes a row only at the newest end; anywhere else the order is the history's.
        if (at < stored - static_cast<qsizetype>(ids.size())) {
            return false;
        }
        // New places are gathered first and inserted together below, because whether they form one
        // unbroken end can only be judged once all are known.
        fresh.append(at);
    }
    if (fresh.isEmpty()) {
        if (list && m_list.size() == stored) {
            m_list = *list; // the same messages: share the history's chunks again
        }
        return true;
    }
    // The new rows must be the newest end of the list, after every row shown.
    std::sort(fresh.begin(), fresh.end());
    // The places are distinct and sorted, so if the first is where the last n begin, they are
    // exactly the last n. With 98 rows shown and 100 stored, the new ones have to be 98 and 99;
    // any gap or unexpected length calls for a rebuild.
    if (m_list.size() + fresh.size() != stored || fresh.first() != stored - fresh.size()) {
        return false;
    }
    // Read before the list is replaced, since the comparison afterwards needs the former newest
    // message.
    const QString newestBefore = newestId();
    // Newest messages stand at the top of a reversed view, so they enter at row 0, otherwise after
    // the last row.
    const int first = m_reversed ? 0 : static_cast<int>(m_list.size());
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    m_list = *list;
    endInsertRows();
    emit countChanged();
    if (newestId() != newestBefore) {
        emit appended();
    }
    return true;
}

// Refreshes only the contact's fields and signals when one differs. It uses the state without a
// test, so a caller has to make sure there is one.
void ConversationMessagesModel::refreshContact() {
    std::optional<Contact> contact;
    if (!m_contactId.isEmpty()) {
        contact = m_parts.state->contactFor(m_contactId);
    }
    if (contact != m_contact) {
        m_contact = std::move(contact);
        emit contactChanged();
    }
}

// The full pass: merges the complete message list, then the contact. Without a chosen conversation
// the list becomes empty and the contact none; without a live state everything stays as it is.
void ConversationMessagesModel::rebuild() {
    AppState* state = m_parts.state;
    if (!state || state->isDisposed()) {
        return;
    }
    const MessageList messages = m_contactId.isEmpty() ? MessageList() : state->messagesFor(m_contactId);
    const QString newestBefore = newestId();
    const qsizetype countBefore = m_list.size();
    syncTo(messages, state->transferDiagnosticsEnabled());
    std::optional<Contact> contact;
    if (!m_contactId.isEmpty()) {
        contact = state->contactFor(m_contactId);
    }
    if (contact != m_contact) {
        m_contact = std::move(contact);
        emit contactChanged();
    }
    // Both conditions are needed. Older messages added at the front make the list longer but keep
    // the newest one, and deleting the newest changes that id but makes the list shorter; neither
    // counts as an arrival.
    if (m_list.size() > countBefore && newestId() != newestBefore) {
        emit appended();
    }
}

// Narrows the difference between the two lists to one range in the middle and reports it as
// changes, one removal and one insertion, so that views keep the rows outside it.
void ConversationMessagesModel::syncTo(const MessageList& next, bool diagnostics) {
    const qsizetype before = m_list.size();
    const qsizetype head = m_list.commonPrefix(next, kMaxRowsSynced);
    // The tail may only use what the head has left, or a message would count twice: for two equal
    // lists of 5 the head takes 5 and the tail is cut to 0, leaving nothing gone and nothing new.
    const qsizetype tail = std::min(m_list.commonSuffix(next, kMaxRowsSynced), std::min(before, next.size()) - head);
    const qsizetype gone = before - head - tail;
    const qsizetype came = next.size() - head - tail;
    // Past this limit single row signals are given up for one reset. The diagnostics value is
    // stored inside the reset, so views that read again afterwards already see it.
    if (gone > kMaxRowsSynced || came > kMaxRowsSynced) {
        beginResetModel();
        m_list = next;
        m_diagnostics = diagnostics;
        endResetModel();
        if (before != m_list.size()) {
            emit countChanged();
        }
        return;
    }
    // Rows of one id in both stay and are reported where their message changed; the rest of the
    // old range goes, the rest of the new one comes.
    qsizetype same = 0;
    // From A B C D to A B2 E D, where B2 is B with a new status, head and tail are 1 and the range
    // is 2 on both sides. B keeps its row and is reported as changed, C is removed and E is
    // inserted.
    while (same < std::min(gone, came) && m_list.at(head + same).id == next.at(head + same).id) {
        ++same;
    }
    for (qsizetype i = head; i < head + same; ++i) {
        if (!(m_list.at(i) == next.at(i))) {
            m_list[i] = next.at(i);
            // The old length is still the right one here, because nothing has been removed yet.
            const QModelIndex changed = index(rowOf(i, 1, before));
            emit dataChanged(changed, changed);
        }
    }
    if (gone > same) {
        const int row = rowOf(head + same, gone - same, before);
        beginRemoveRows({}, row, row + static_cast<int>(gone - same) - 1);
        // Removed from the back, so the places still to be removed do not shift.
        for (qsizetype i = head + gone - 1; i >= head + same; --i) {
            m_list.removeAt(i);
        }
        endRemoveRows();
    }
    if (came > same) {
        // The row is counted in the new list, as the old rows of this range are already gone.
        // Everything outside the inserted range is equal by now, so the whole list can be assigned
        // between the two calls.
        const int row = rowOf(head + same, came - same, next.size());
        beginInsertRows({}, row, row + static_cast<int>(came - same) - 1);
        m_list = next;
        endInsertRows();
    }
    m_list = next; // shares the history's chunks again
    // Sent once after all steps; a removal and an insertion of equal size leave the count as it
    // was and send nothing.
    if (before != m_list.size()) {
        emit countChanged();
    }
    if (diagnostics != m_diagnostics) {
        // Stored before the signal, because data() reads this member when the views ask again.
        m_diagnostics = diagnostics;
        if (!m_list.isEmpty()) {
            emit dataChanged(index(0), index(count() - 1), {ShowsDiagnosticsRole});
        }
    }
}
