#include "app/desktop/desktop_shell_model.h"

#include <QVariantMap>
#include <algorithm>

#include "app/desktop/desktop_format.h"
#include "app/localization/app_texts.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"

namespace {

QCoro::Task<bool> neutralAnswer() {
    co_return false;
}

} // namespace

DesktopShellModel::DesktopShellModel(AppState& state, AppTexts& texts, ToastHost& toasts, QObject* parent)
    : QObject(parent), m_state(state), m_texts(texts), m_toasts(toasts) {
    connect(&m_state, &AppState::changed, this, &DesktopShellModel::stateChanged);
    connect(&m_state, &AppState::servicesStarted, this, &DesktopShellModel::stateChanged);
}

void DesktopShellModel::setSources(Sources sources) {
    m_sources = std::move(sources);
    emit stateChanged();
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

QList<TransferMessage> DesktopShellModel::historyMessages() const {
    return m_sources.historyMessages ? m_sources.historyMessages() : m_state.historyMessages(isNotification);
}

bool DesktopShellModel::isNotification(const TransferMessage& message) {
    return message.status == TransferStatus::pending || message.status == TransferStatus::failed;
}

int DesktopShellModel::notificationCount() const {
    const QList<TransferMessage> messages = historyMessages();
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), isNotification));
}

qint64 DesktopShellModel::storageUsedBytes() const {
    return m_sources.storageUsedBytes ? m_sources.storageUsedBytes() : 0;
}

void DesktopShellModel::setTimeScale(qreal scale) {
    if (scale > 0 && scale != m_timeScale) {
        m_timeScale = scale;
        emit timeScaleChanged();
    }
}

int DesktopShellModel::densityForWidth(double width) {
    if (width >= kExpandedMinWidth) {
        return Expanded;
    }
    return width >= kRailMinWidth ? Rail : Narrow;
}

QString DesktopShellModel::badgeText(int count) {
    return count > kBadgeMaxCount ? QStringLiteral("99+") : QString::number(count);
}

bool DesktopShellModel::matchesSearch(const QString& search, const QStringList& fields) {
    const QString needle = search.trimmed();
    if (needle.isEmpty()) {
        return true;
    }
    return std::any_of(fields.begin(), fields.end(),
                       [&](const QString& field) { return field.contains(needle, Qt::CaseInsensitive); });
}

void DesktopShellModel::selectPage(int page) {
    if (page < Discovery || page > Settings || page == m_page) {
        return;
    }
    m_page = page;
    emit pageChanged();
}

void DesktopShellModel::sidebarScan() {
    if (m_state.isScanning()) {
        m_state.setScanning(false);
        return;
    }
    m_state.setScanning(true);
    selectPage(Discovery);
}

void DesktopShellModel::toggleScan() {
    m_state.setScanning(!m_state.isScanning());
}

void DesktopShellModel::openStorageLocation() {
    openStorageLocationAsync();
}

QCoro::Task<void> DesktopShellModel::openStorageLocationAsync() {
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
    for (const TransferMessage& message : historyMessages()) {
        if (!isNotification(message)) {
            continue;
        }
        QString title = message.fileName.value_or(QString());
        if (!message.fileName) {
            title = message.text ? *message.text : DesktopFormat::kindName(m_texts, message.kind);
        }
        QVariantMap row;
        row.insert(QStringLiteral("id"), message.id);
        row.insert(QStringLiteral("contactId"), message.contactId);
        row.insert(QStringLiteral("title"), title);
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

void DesktopShellModel::acceptNotification(const QString& contactId, const QString& messageId) {
    for (const TransferMessage& message : historyMessages()) {
        if (message.id == messageId && message.contactId == contactId) {
            acceptAsync(message);
            return;
        }
    }
    emit acceptFinished(messageId);
}

QCoro::Task<void> DesktopShellModel::acceptAsync(TransferMessage message) {
    const auto alive = m_alive.token();
    auto accepting = m_sources.acceptIncomingMessage ? m_sources.acceptIncomingMessage(message) : neutralAnswer();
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
