/*
 * Feeds the phone's conversation list from the application state. Once attached, the model
 * rebuilds its rows on each state change, language change and timer tick, and tells the view
 * either to start over or just to re-read the rows. Previews, times and unread counts are worked
 * out at the refresh and stored, while the link text is looked up when the view asks for it.
 * Opening, trusting and deleting go to the state by contact id, and the list changes only when the
 * next refresh reads the result back.
 */
#include "app/phone/phone_chat_list_model.h"

#include "app/desktop/desktop_format.h"
#include "app/desktop/desktop_page_context.h"
#include "app/localization/app_texts.h"
#include "app/views/confirmation_dialog.h"
#include "models/device_platform.h"
#include "state/app_state.h"
#include "state/contacts/contact_book.h"
#include "utils/clock.h"

PhoneChatListModel::PhoneChatListModel(QObject* parent) : QAbstractListModel(parent) {
    // Time texts depend on the current time, so they go stale even when nothing else changes. The
    // timer starts in attach(), when there is something to read.
    m_timeRefresh.setInterval(kTimeRefreshMs);
    connect(&m_timeRefresh, &QTimer::timeout, this, &PhoneChatListModel::refresh);
}

// QML calls this after the initial properties are set. Without a page context the model stays
// detached: it has no rows, and its actions do nothing.
void PhoneChatListModel::componentComplete() {
    if (const DesktopPageContext* context = DesktopPageContext::of(this)) {
        const DesktopPageContext::Parts& parts = context->parts();
        attach(*parts.state, *parts.texts, parts.confirmation, Clock::system());
    }
}

// Meant to be called once, since a second call would add connections without dropping the earlier
// ones. The pointers are set before the closing refresh(), which reads through them.
void PhoneChatListModel::attach(AppState& state, const AppTexts& texts, ConfirmationDialog* confirm,
                                const Clock& clock) {
    m_state = &state;
    m_texts = &texts;
    m_confirm = confirm;
    m_clock = &clock;
    connect(m_state, &AppState::changed, this, &PhoneChatListModel::refresh);
    connect(m_texts, &AppTexts::languageChanged, this, &PhoneChatListModel::refresh);
    m_timeRefresh.start();
    refresh();
}

QString PhoneChatListModel::linkTextKey(PeerLinkState state) {
    switch (state) {
    case PeerLinkState::connecting:
        return QStringLiteral("connecting");
    case PeerLinkState::connected:
        return QStringLiteral("connected");
    case PeerLinkState::failed:
        return QStringLiteral("connectionFailedRescan");
    case PeerLinkState::disconnected:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enum. With no default case, a compiler can warn about an enumerator added later.
        break;
    }
    return QStringLiteral("notConnected");
}

bool PhoneChatListModel::scanning() const {
    return m_scanning;
}

PhoneChatListModel::Row PhoneChatListModel::rowFor(const Contact& contact) const {
    Row row;
    row.contact = contact;
    row.preview = DesktopFormat::messagePreview(*m_texts, m_state->lastMessageFor(contact.id)).value_or(QString());
    row.timeText =
        DesktopFormat::conversationTimeText(*m_texts, m_state->contacts().conversationActivityTimeFor(contact.id),
                                            DateTime::fromMicros(m_clock->wallMicros()));
    row.unread = m_state->unreadCountFor(contact.id);
    return row;
}

// Compares the new rows with the shown ones by contact id and position, to choose the mildest
// signal that is still correct.
void PhoneChatListModel::refresh() {
    if (!m_state) {
        return;
    }
    if (m_scanning != m_state->isScanning()) {
        m_scanning = m_state->isScanning();
        emit scanningChanged();
    }
    QVector<Row> rows;
    for (const Contact& contact : m_state->conversationContacts()) {
        rows.append(rowFor(contact));
    }
    // Shown rows A, B against new rows B, A differ at index 0 and cause a reset; A, B again with a
    // new preview for B counts as the same list. Different sizes skip the loop.
    bool sameIds = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameIds && i < rows.size(); ++i) {
        sameIds = rows[i].contact.id == m_rows[i].contact.id;
    }
    if (!sameIds) {
        // A new order or another set of conversations; the list is short and built whole anyway.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    m_rows = std::move(rows);
    // Two empty lists also count as the same, and then there is no first or last index to report.
    // Naming no roles marks them all as changed, so the link texts are read again after a language
    // switch.
    if (!m_rows.isEmpty()) {
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    }
}

int PhoneChatListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PhoneChatListModel::data(const QModelIndex& index, int role) const {
    // Rows exist only after attach(), so this check also keeps m_texts from being used before it
    // is set.
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const Row& row = m_rows[index.row()];
    const Contact& c = row.contact;
    switch (role) {
    case ContactIdRole:
        return c.id;
    case NameRole:
        return c.name;
    case AvatarAssetRole:
        return c.avatarAsset;
    case AvatarImageRole:
        return c.avatarImageBase64;
    case PlatformRole:
        return devicePlatformName(c.platform);
    case OnlineRole:
        return c.isOnline;
    case ConnectedRole:
        return c.linkState == PeerLinkState::connected;
    case TrustedRole:
        return c.isTrusted;
    case LinkTextRole:
        return m_texts->t(linkTextKey(c.linkState));
    case PreviewRole:
        return row.preview;
    case TimeTextRole:
        return row.timeText;
    case UnreadRole:
        return row.unread;
    default:
        return {};
    }
}

QHash<int, QByteArray> PhoneChatListModel::roleNames() const {
    return {{ContactIdRole, "contactId"},     {NameRole, "name"},         {AvatarAssetRole, "avatarAsset"},
            {AvatarImageRole, "avatarImage"}, {PlatformRole, "platform"}, {OnlineRole, "online"},
            {ConnectedRole, "connected"},     {TrustedRole, "trusted"},   {LinkTextRole, "linkText"},
            {PreviewRole, "preview"},         {TimeTextRole, "timeText"}, {UnreadRole, "unread"}};
}

QString PhoneChatListModel::open(int row) {
    if (!m_state || row < 0 || row >= m_rows.size()) {
        return {};
    }
    // A copy, because a refresh set off by the calls below would replace the rows that a reference
    // points into.
    const QString id = m_rows[row].contact.id;
    // Asks the state for the link as it is now; the row's contact dates from the last refresh.
    const PeerLinkState link = m_state->connectionStateFor(id);
    // A failed or disconnected peer gets a new attempt, and one still connecting is not asked
    // twice. The contact is selected in every case, without waiting for the outcome.
    if (link != PeerLinkState::connected && link != PeerLinkState::connecting) {
        // Not awaited: the row shows the link state as it changes.
        [](AppState* state, QString peer) -> QCoro::Task<> {
            // The state and the id are parameters because the coroutine frame keeps those;
            // captures would be gone with the temporary lambda at the first suspension.
            auto connecting = state->connectToPeer(std::move(peer));
            co_await connecting;
        }(m_state, id);
    }
    m_state->selectContact(id);
    return id;
}

void PhoneChatListModel::toggleTrust(int row) {
    if (m_state && row >= 0 && row < m_rows.size()) {
        m_state->toggleTrust(m_rows[row].contact.id);
    }
}

void PhoneChatListModel::deleteConversation(int row) {
    // Without a dialog to ask through, nothing is deleted.
    if (m_state && m_confirm && row >= 0 && row < m_rows.size()) {
        confirmDelete(m_rows[row].contact.id);
    }
}

// Takes the id by value: while the question is open, a refresh may move or remove the row it came
// from.
QCoro::Task<> PhoneChatListModel::confirmDelete(QString id) {
    const auto alive = m_alive.token();
    auto asking = m_confirm->ask(m_texts->t(QStringLiteral("deleteConversation")),
                                 m_texts->t(QStringLiteral("deleteConversationWarning")),
                                 m_texts->t(QStringLiteral("delete")), true);
    const bool yes = co_await asking;
    // The model may have been destroyed while the dialog waited, so the token is checked before
    // any member is touched again.
    if (!alive || !yes) {
        co_return;
    }
    auto deleting = m_state->deleteConversation(id);
    co_await deleting;
}
