/*
 * Keeps the desktop shell's page, search texts and figures, and signals its views when they
 * change. State changes arrive as flags; a fresh snapshot is then compared with the last one to
 * spare the views needless signals. What the state does not supply comes from the callbacks given
 * to setSources, and a callback that is not set is replaced by a neutral answer or by the state's
 * own data. Opening the storage location and accepting a message are coroutines that check after
 * their wait whether the model still exists.
 */
#include "app/desktop/desktop_shell_model.h"

#include <QVariantMap>
#include <algorithm>

#include "app/desktop/desktop_format.h"
#include "app/localization/app_texts.h"
#include "app/views/bounded_text.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "state/changes/change_bus.h"
#include "state/changes/message_counts.h"
#include "state/changes/recent_message.h"
#include "state/history/message_history.h"
#include "utils/newest_first.h"

namespace {

// Used where a callback is not set, so that the coroutines below await the same kind of task
// either way.
QCoro::Task<bool> neutralAnswer() {
    co_return false;
}

} // namespace

DesktopShellModel::DesktopShellModel(AppState& state, AppTexts& texts, ToastHost& toasts, QObject* parent)
    : QObject(parent), m_state(state), m_texts(texts), m_toasts(toasts) {
    connect(&m_state.changeBus(), &ChangeBus::changes, this, &DesktopShellModel::onStateChanges);
    // Passed on directly, without going through onStateChanges, so m_shown keeps its values until
    // the next snapshot.
    connect(&m_state, &AppState::servicesStarted, this, &DesktopShellModel::servicesChanged);
}

void DesktopShellModel::setSources(Sources sources) {
    m_sources = std::move(sources);
    // New callbacks can change the figures without any change in the state, so everything is
    // announced.
    emitAll();
}

// Runs on every change signal, whatever its flags, so a slow read added here is paid for each
// time.
DesktopShellModel::Shown DesktopShellModel::shownNow() const {
    Shown now;
    now.scanning = m_state.isScanning();
    now.services = static_cast<int>(m_state.lanServicesState());
    now.unread = unreadCount();
    // A source of whole lists (tests) is not read twice per change: its figure counts as new.
    now.notifications = m_sources.historyMessages ? -1 : notificationCount();
    now.pending = m_state.messageCounts().pending();
    now.failed = m_state.messageCounts().failed();
    now.storageUsed = storageUsedBytes();
    return now;
}

void DesktopShellModel::emitAll() {
    // Stored before the signals, so the next change is compared with what the views have just been
    // told.
    m_shown = shownNow();
    emit servicesChanged();
    emit countsChanged();
    emit profileChanged();
    emit storageChanged();
}

void DesktopShellModel::onStateChanges(StateChanges what) {
    const Shown was = m_shown;
    // The snapshot is replaced on each call, so a compared figure is announced only when its flag
    // and its new value come together.
    m_shown = shownNow();
    if (what.testAnyFlags(StateChange::peers) &&
        (m_shown.scanning != was.scanning || m_shown.services != was.services)) {
        emit servicesChanged();
    }
    // A notification figure of -1 means "not counted"; the last test then announces the counts on
    // each counts or contacts change, as there is nothing to compare.
    if (what.testAnyFlags(StateChange::counts | StateChange::contacts) &&
        (m_shown.unread != was.unread || m_shown.notifications != was.notifications || m_shown.pending != was.pending ||
         m_shown.failed != was.failed || m_shown.notifications < 0)) {
        emit countsChanged();
    }
    // The snapshot holds nothing of the profile, so the flag alone decides.
    if (what.testAnyFlags(StateChange::profile)) {
        emit profileChanged();
    }
    if (what.testAnyFlags(StateChange::storage) && m_shown.storageUsed != was.storageUsed) {
        emit storageChanged();
    }
}

void DesktopShellModel::setDiscoverySearchText(const QString& text) {
    if (text != m_discoverySearch) {
        m_discoverySearch = text;
        emit discoverySearchTextChanged();
    }
}

void DesktopShellModel::setChatsSearchText(const QString& text) {
    if (text != m_chatsSearch) {
        m_chatsSearch = text;
        emit chatsSearchTextChanged();
    }
}

bool DesktopShellModel::scanning() const {
    return m_state.isScanning();
}

int DesktopShellModel::unreadCount() const {
    return m_state.totalUnreadCount();
}

QString DesktopShellModel::profileName() const {
    return m_state.profile().name;
}

QString DesktopShellModel::avatarAsset() const {
    return m_state.profile().avatarAsset;
}

QString DesktopShellModel::avatarImageBase64() const {
    return m_state.profile().avatarImageBase64;
}

// Running services are not enough: with the scan off this is false and servicesStatusKey answers
// "scanStopped".
bool DesktopShellModel::servicesOk() const {
    return m_state.lanServicesState() == LanServicesState::running && m_state.isScanning();
}

QString DesktopShellModel::servicesStatusKey() const {
    switch (m_state.lanServicesState()) {
    case LanServicesState::failed:
        return QStringLiteral("connectionFailedRescan");
    case LanServicesState::starting:
        return QStringLiteral("notConnected");
    case LanServicesState::running:
        break;
    }
    return m_state.isScanning() ? QStringLiteral("connected") : QStringLiteral("scanStopped");
}

// With a history callback its list is filtered and keeps its own order. Otherwise the notifying
// keys are looked up one by one, a key whose message is not found is skipped, and the result is
// sorted.
QList<TransferMessage> DesktopShellModel::notifications() const {
    if (m_sources.historyMessages) {
        QList<TransferMessage> all = m_sources.historyMessages();
        all.removeIf([](const TransferMessage& message) { return !isNotification(message); });
        return all;
    }
    // Only the counted messages are looked up, each near the end of its list.
    QList<TransferMessage> out;
    for (const MessageCounts::Key& key : m_state.messageCounts().notifying()) {
        if (const TransferMessage* message =
                recentMessage(m_state.history().messagesFor(key.conversationId), key.messageId)) {
            out.append(*message);
        }
    }
    // notificationRows keeps only the first rows, so this order decides which messages are seen.
    sortNewestFirst(out, [](const TransferMessage& m) { return m.timestamp; });
    return out;
}

bool DesktopShellModel::isNotification(const TransferMessage& message) {
    return MessageCounts::isNotification(message.status);
}

int DesktopShellModel::notificationCount() const {
    if (m_sources.historyMessages) {
        // Uses the same test as notifications(), so the count and the list agree for the same
        // source.
        const QList<TransferMessage> messages = m_sources.historyMessages();
        return static_cast<int>(std::count_if(messages.begin(), messages.end(), isNotification));
    }
    return m_state.notificationCount();
}

qint64 DesktopShellModel::storageUsedBytes() const {
    return m_sources.storageUsedBytes ? m_sources.storageUsedBytes() : 0;
}

void DesktopShellModel::setTimeScale(qreal scale) {
    // Zero and negative scales are ignored, and so is NaN, for which the first comparison is
    // false.
    if (scale > 0 && scale != m_timeScale) {
        m_timeScale = scale;
        emit timeScaleChanged();
    }
}

int DesktopShellModel::densityForWidth(double width) {
    // Both limits are inclusive, and the wider one must be tested first, or a wide window would
    // stop at Rail.
    if (width >= kExpandedMinWidth) {
        return Expanded;
    }
    return width >= kRailMinWidth ? Rail : Narrow;
}

QString DesktopShellModel::badgeText(int count) {
    // The "99+" is written out, so it has to change together with kBadgeMaxCount.
    return count > kBadgeMaxCount ? QStringLiteral("99+") : QString::number(count);
}

// A blank search matches everything, even an empty field list. Otherwise one field containing the
// trimmed text is enough: " ann " finds "Joanna".
bool DesktopShellModel::matchesSearch(const QString& search, const QStringList& fields) {
    const QString needle = search.trimmed();
    if (needle.isEmpty()) {
        return true;
    }
    return std::any_of(fields.begin(), fields.end(),
                       [&](const QString& field) { return field.contains(needle, Qt::CaseInsensitive); });
}

void DesktopShellModel::selectPage(int page) {
    // The range test relies on Discovery being the lowest and Settings the highest page number.
    if (page < Discovery || page > Settings || page == m_page) {
        return;
    }
    m_page = page;
    emit pageChanged();
}

// Starting a scan also brings up the discovery page, where stopping one leaves the page alone;
// toggleScan never changes the page.
void DesktopShellModel::sidebarScan() {
    if (m_state.isScanning()) {
        m_state.setScanning(false);
        emit servicesChanged(); // the shell's own switch shows at once, not a frame later
        return;
    }
    m_state.setScanning(true);
    emit servicesChanged();
    selectPage(Discovery);
}

void DesktopShellModel::toggleScan() {
    m_state.setScanning(!m_state.isScanning());
    emit servicesChanged();
}

void DesktopShellModel::openStorageLocation() {
    // The task is not awaited; the coroutine runs on by itself and reports a failure with a toast.
    openStorageLocationAsync();
}

QCoro::Task<void> DesktopShellModel::openStorageLocationAsync() {
    // Taken before the wait, because the model may be destroyed during it. After co_await no
    // member may be touched until this token has been checked.
    const auto alive = m_alive.token();
    auto opening = m_sources.openStorageLocation ? m_sources.openStorageLocation() : neutralAnswer();
    const bool opened = co_await opening;
    if (!alive) {
        co_return;
    }
    if (!opened) {
        m_toasts.show(m_texts.t(QStringLiteral("cannotOpenFile")));
    }
}

QVariantList DesktopShellModel::notificationRows() const {
    QVariantList rows;
    for (const TransferMessage& message : notifications()) {
        QString title = message.fileName.value_or(QString());
        // The title is the file name, else the text, else the kind name.
        if (!message.fileName) {
            title = message.text ? *message.text : DesktopFormat::kindName(m_texts, message.kind);
        }
        QVariantMap row;
        row.insert(QStringLiteral("id"), message.id);
        row.insert(QStringLiteral("contactId"), message.contactId);
        // A message text can be of any length, so the title is cut before it goes to the view.
        row.insert(QStringLiteral("title"), BoundedText::cut(title, BoundedText::kLineChars));
        row.insert(
            QStringLiteral("subtitle"),
            DesktopFormat::statusText(m_texts, message.status, message.direction == TransferDirection::outgoing));
        row.insert(QStringLiteral("pending"), message.status == TransferStatus::pending);
        rows.append(row);
        if (rows.size() == kNotificationRows) {
            break;
        }
    }
    return rows;
}

// The row passes only ids, so the message is looked up again in the current list, and both ids
// must match.
void DesktopShellModel::acceptNotification(const QString& contactId, const QString& messageId) {
    for (const TransferMessage& message : notifications()) {
        if (message.id == messageId && message.contactId == contactId) {
            acceptAsync(message);
            return;
        }
    }
    // Sent even when the message is no longer in the list, so that whoever waits for the end of
    // this accept gets an answer.
    emit acceptFinished(messageId);
}

// The message is taken by value: a reference to the caller's loop variable would dangle once the
// coroutine suspends.
QCoro::Task<void> DesktopShellModel::acceptAsync(TransferMessage message) {
    const auto alive = m_alive.token();
    auto accepting = m_sources.acceptIncomingMessage ? m_sources.acceptIncomingMessage(message) : neutralAnswer();
    // The answer is not looked at, so acceptFinished says that the attempt ended, not that it
    // succeeded.
    co_await accepting;
    if (!alive) {
        co_return;
    }
    emit acceptFinished(message.id);
}

QString DesktopShellModel::helpTitle() const {
    return QStringLiteral("Parlio ") + m_texts.t(QStringLiteral("help"));
}

QString DesktopShellModel::helpText() const {
    return m_texts.t(QStringLiteral("discoveryDescription")) + QLatin1Char('\n') +
           m_texts.t(QStringLiteral("receiveConfirmationSubtitle"));
}
