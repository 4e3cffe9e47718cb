/*
 * Keeps the conversation list in step with the app state. Once the parts are attached, an
 * announcement on the change bus leads to rebuild, which reads a fresh set of rows from the state,
 * merges it into the shown ones and then works out the shown contact. Words and times are not
 * stored in the rows but made in data(), so a new language or a passing minute only needs a signal
 * for the roles concerned. User actions go to the state, and their effects return through rebuild.
 */
#include "app/chats/conversation_list_model.h"

#include <QDateTime>
#include <QPointer>
#include <algorithm>

#include "app/chats/chat_parts.h"
#include "app/chats/contact_fields.h"
#include "app/desktop/desktop_format.h"
#include "app/localization/app_texts.h"
#include "app/views/bounded_text.h"
#include "app/views/confirmation_dialog.h"
#include "state/app_state.h"
#include "state/changes/change_bus.h"
#include "state/contacts/contact_book.h"
#include "utils/clock.h"

ConversationListModel::ConversationListModel(QObject* parent) : KeyedRowsModel(parent) {
    m_minuteTimer.setInterval(kRefreshTimesMs);
    // The rows themselves do not change here: the signal makes views read the time text again, and
    // data() measures it against the current time. An empty list has no first or last index to
    // report.
    connect(&m_minuteTimer, &QTimer::timeout, this, [this]() {
        if (!m_rows.isEmpty()) {
            emit dataChanged(index(0), index(count() - 1), {TimeTextRole});
        }
    });
}

ConversationListModel::~ConversationListModel() = default;

void ConversationListModel::componentComplete() {
    // Parts attached by hand beforehand stay in place; attaching again would connect the signals a
    // second time and make each change rebuild twice.
    if (m_parts.state) {
        return;
    }
    if (const std::optional<DesktopPageContext::Parts> parts = chatPartsOf(this, "ConversationListModel")) {
        attach(*parts);
    }
}

// Meant to be called once with a state, as each such call adds its own connections. The clock is
// kept as a plain pointer and has to outlive the model; null means the system clock. Without a
// state nothing is connected and the list stays empty.
void ConversationListModel::attach(const DesktopPageContext::Parts& parts, const Clock* clock) {
    m_parts = parts;
    m_clock = clock;
    if (!m_parts.state) {
        return;
    }
    // What a row shows: contacts, links, unread counts and last messages; a progress tick is not.
    connect(&m_parts.state->changeBus(), &ChangeBus::changes, this, [this](StateChanges what) {
        if (what.testAnyFlags(StateChange::contacts | StateChange::peers | StateChange::counts |
                              StateChange::messages)) {
            rebuild();
        }
    });
    if (m_parts.texts) {
        connect(m_parts.texts, &AppTexts::languageChanged, this, [this]() {
            if (!m_rows.isEmpty()) {
                // These are the roles whose words come from the texts; names, times and counts in
                // the other roles do not depend on the language.
                emit dataChanged(index(0), index(count() - 1), {PreviewRole, TimeTextRole, LinkTextRole});
            }
        });
    }
    m_minuteTimer.start();
    rebuild();
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
    return {{ContactIdRole, "contactId"},
            {NameRole, "name"},
            {AvatarAssetRole, "avatarAsset"},
            {AvatarImageRole, "avatarImageBase64"},
            {PlatformRole, "platform"},
            {DeviceNameRole, "deviceName"},
            {SignatureRole, "signature"},
            {OnlineRole, "online"},
            {LinkStateRole, "linkState"},
            {TrustedRole, "trusted"},
            {HasMessageRole, "hasMessage"},
            {PreviewRole, "preview"},
            {LastMessageTimeRole, "lastMessageTime"},
            {TimeTextRole, "timeText"},
            {UnreadCountRole, "unreadCount"},
            {SelectedRole, "selected"},
            {LinkTextRole, "linkText"}};
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    const Row& row = m_rows[index.row()];
    const Contact& contact = row.contact;
    switch (role) {
    case ContactIdRole:
        return contact.id;
    case NameRole:
        return BoundedText::cut(contact.name, BoundedText::kLineChars);
    case AvatarAssetRole:
        return contact.avatarAsset;
    case AvatarImageRole:
        return contact.avatarImageBase64;
    case PlatformRole:
        return devicePlatformName(contact.platform);
    case DeviceNameRole:
        return BoundedText::cut(contact.deviceName, BoundedText::kLineChars);
    case SignatureRole:
        return BoundedText::cut(contact.signature, BoundedText::kLineChars);
    case OnlineRole:
        return contact.isOnline;
    case LinkStateRole:
        return peerLinkStateName(contact.linkState);
    case TrustedRole:
        return contact.isTrusted;
    case HasMessageRole:
        return row.last.has_value();
    case PreviewRole: {
        // Missing texts and a conversation without a preview both end in the link state's words,
        // so the second line of a row still has something to say.
        const std::optional<QString> preview =
            m_parts.texts ? DesktopFormat::messagePreview(*m_parts.texts, row.last) : std::nullopt;
        return preview ? BoundedText::cut(*preview, BoundedText::kLineChars) : connectionSubtitle(contact.linkState);
    }
    case LastMessageTimeRole:
        return row.last ? row.last->timestamp.toQDateTime() : QDateTime();
    case TimeTextRole:
        if (!m_parts.texts) {
            return QString();
        }
        // The current time is taken at each read, which is why the minute timer only has to
        // announce the role.
        return DesktopFormat::conversationTimeText(*m_parts.texts, row.activity,
                                                   DateTime::nowLocal(m_clock ? *m_clock : Clock::system()));
    case UnreadCountRole:
        return row.unread;
    case SelectedRole:
        return row.selected;
    case LinkTextRole:
        return connectionSubtitle(contact.linkState);
    default:
        return {};
    }
}

QVariantMap ConversationListModel::shownContact() const {
    return m_shownContact ? contactFields(*m_shownContact) : QVariantMap();
}

int ConversationListModel::indexOf(const QString& contactId) const {
    for (int i = 0; i < count(); ++i) {
        if (m_rows[i].contact.id == contactId) {
            return i;
        }
    }
    return -1;
}

QString ConversationListModel::t(const char* key) const {
    // Without texts the key itself is returned, so a label shows its key instead of nothing.
    return m_parts.texts ? m_parts.texts->t(QString::fromLatin1(key)) : QString::fromLatin1(key);
}

QString ConversationListModel::connectionSubtitle(PeerLinkState state) const {
    switch (state) {
    case PeerLinkState::disconnected:
        return t("notConnected");
    case PeerLinkState::connecting:
        return t("connecting");
    case PeerLinkState::connected:
        return t("connected");
    case PeerLinkState::failed:
        return t("connectionFailedRescan");
    }
    return {};
}

// Takes the contacts in the state's order, gathers a row for each and merges them by contact id.
// It can be called at any time: without a live state it leaves the rows as they were.
void ConversationListModel::rebuild() {
    AppState* state = m_parts.state;
    if (!state || state->isDisposed()) {
        return;
    }
    const QList<Contact> contacts = state->conversationContacts();
    std::optional<Contact> shownContact;
    if (const std::optional<QString>& selected = state->selectedContactId()) {
        const auto listed = std::find_if(contacts.begin(), contacts.end(),
                                         [&](const Contact& contact) { return contact.id == *selected; });
        // The listed contact is preferred; a selected contact that has no row is asked of the
        // state instead. It is then shown although no row carries the selected mark.
        shownContact = listed != contacts.end() ? *listed : state->contactFor(*selected);
    } else if (!contacts.isEmpty()) {
        shownContact = contacts.first();
    }
    // The id is copied here because the contact itself is moved away further down, while the rows
    // and the final comparison still need the id.
    const QString shown = shownContact ? shownContact->id : QString();
    QList<Row> next;
    next.reserve(contacts.size());
    for (const Contact& contact : contacts) {
        next.append(Row{contact, state->lastMessageFor(contact.id), state->unreadCountFor(contact.id),
                        state->contacts().conversationActivityTimeFor(contact.id), contact.id == shown});
    }
    syncRows(m_rows, next, [](const Row& row) { return row.contact.id; });
    // Signalled after the rows are merged, so a handler that looks up the shown id meets the new
    // rows. The whole contact is compared, not just its id, so a rename or a new link state of the
    // same contact is reported too.
    if (shown != m_shownContactId || shownContact != m_shownContact) {
        m_shownContactId = shown;
        m_shownContact = std::move(shownContact);
        emit shownContactChanged();
    }
}

void ConversationListModel::openConversation(const QString& contactId) {
    AppState* state = m_parts.state;
    if (!state || contactId.isEmpty()) {
        return;
    }
    // Selection comes first, then the link is looked at, so a contact whose link is already up or
    // on its way is only selected. The rebuild at the end shows the new selection at once instead
    // of waiting for the bus.
    state->selectContact(contactId);
    if (tapConnects(state->contactFor(contactId).linkState)) {
        // Not awaited: a failed attempt shows later as the failed link state.
        state->connectToPeer(contactId);
    }
    rebuild();
}

QString ConversationListModel::trustActionText(const QString& contactId) const {
    // The answer comes from the row when there is one, else from the state, so the menu text also
    // works for a contact without a row. The text names what a tap would switch to: a trusted
    // contact gets "confirmReceive".
    const int row = indexOf(contactId);
    const bool trusted =
        row >= 0 ? m_rows[row].contact.isTrusted : (m_parts.state && m_parts.state->contactFor(contactId).isTrusted);
    return trusted ? t("confirmReceive") : t("autoReceive");
}

void ConversationListModel::toggleTrust(const QString& contactId) {
    if (m_parts.state) {
        m_parts.state->toggleTrust(contactId);
    }
}

void ConversationListModel::deleteConversation(const QString& contactId) {
    confirmDelete(contactId); // runs on to its end
}

// The id is taken by value because the coroutine outlives the caller's string while the dialog is
// open; a reference would dangle after the first suspension.
QCoro::Task<void> ConversationListModel::confirmDelete(QString contactId) {
    if (!m_parts.state || !m_parts.confirmation) {
        co_return;
    }
    // The state may go away while the question is open, so it is held by a tracking pointer and
    // tested again afterwards. Past that wait only locals are used, not the model's members, so
    // the rest does not depend on the model still being there.
    QPointer<AppState> state = m_parts.state;
    QCoro::Task<bool> asking =
        m_parts.confirmation->ask(t("deleteConversation"), t("deleteConversationWarning"), t("delete"), true);
    const bool yes = co_await asking;
    if (!yes || !state || state->isDisposed()) {
        co_return;
    }
    QCoro::Task<void> deleting = state->deleteConversation(std::move(contactId));
    co_await deleting;
}
