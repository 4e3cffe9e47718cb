#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "state/changes/state_changes.h"
#include "utils/async_guard.h"

class AppState;
class AppTexts;
class ToastHost;

// What the desktop shell shows of the state and the operations it offers, exposed to QML as the
// "Shell" singleton: the current page, the sidebar's profile, badge and status dot, the top bar's
// scan, storage and notification icons, and the search texts of the discovery and chats pages.
class DesktopShellModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopShellModel)
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(QString discoverySearchText READ discoverySearchText WRITE setDiscoverySearchText NOTIFY
                   discoverySearchTextChanged)
    Q_PROPERTY(QString chatsSearchText READ chatsSearchText WRITE setChatsSearchText NOTIFY chatsSearchTextChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY servicesChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY countsChanged)
    Q_PROPERTY(QString profileName READ profileName NOTIFY profileChanged)
    Q_PROPERTY(QString avatarAsset READ avatarAsset NOTIFY profileChanged)
    Q_PROPERTY(QString avatarImageBase64 READ avatarImageBase64 NOTIFY profileChanged)
    Q_PROPERTY(bool servicesOk READ servicesOk NOTIFY servicesChanged)
    Q_PROPERTY(QString servicesStatusKey READ servicesStatusKey NOTIFY servicesChanged)
    Q_PROPERTY(int notificationCount READ notificationCount NOTIFY countsChanged)
    Q_PROPERTY(qint64 storageUsedBytes READ storageUsedBytes NOTIFY storageChanged)
    Q_PROPERTY(qreal timeScale READ timeScale WRITE setTimeScale NOTIFY timeScaleChanged)

public:
    // The pages in the order of the page stack.
    enum Page { Discovery, Chats, WebTransfer, History, Me, Settings };
    Q_ENUM(Page)
    enum Density { Expanded, Rail, Narrow };
    Q_ENUM(Density)

    static constexpr double kExpandedMinWidth = 1100; // room for the wide sidebar and two columns
    static constexpr double kRailMinWidth = 860;      // below this the chats page shows one column
    static constexpr int kBadgeMaxCount = 99;         // larger counts read "99+"
    static constexpr int kNotificationRows = 6;       // the dialog stays short

    // Where the shell's figures and actions come from; empty ones use the state (or a neutral
    // answer where the state has no such operation yet).
    struct Sources {
        // The messages the notifications are chosen from, newest first (it may give only those);
        // empty: the state's counted notifications.
        std::function<QList<TransferMessage>()> historyMessages;
        std::function<qint64()> storageUsedBytes;
        std::function<QCoro::Task<bool>()> openStorageLocation;
        std::function<QCoro::Task<bool>(TransferMessage)> acceptIncomingMessage;
    };

    DesktopShellModel(AppState& state, AppTexts& texts, ToastHost& toasts, QObject* parent = nullptr);

    void setSources(Sources sources);

    int page() const { return m_page; }
    QString discoverySearchText() const { return m_discoverySearch; }
    void setDiscoverySearchText(const QString& text);
    QString chatsSearchText() const { return m_chatsSearch; }
    void setChatsSearchText(const QString& text);
    bool scanning() const;
    int unreadCount() const;
    QString profileName() const;
    QString avatarAsset() const;
    QString avatarImageBase64() const;
    // Green only while the link server and discovery run and scanning is on.
    bool servicesOk() const;
    // The text key of the status line under the profile name.
    QString servicesStatusKey() const;
    // Pending or failed messages, both directions, every conversation.
    int notificationCount() const;
    qint64 storageUsedBytes() const;
    // Scales every shell animation and the splash's wait (tests run them faster).
    qreal timeScale() const { return m_timeScale; }
    void setTimeScale(qreal scale);

    Q_INVOKABLE static int densityForWidth(double width);
    // Pending and failed messages are the notifications.
    static bool isNotification(const TransferMessage& message);
    Q_INVOKABLE static QString badgeText(int count);
    // Case-insensitive match of a search text against any of the fields; an empty search matches all.
    Q_INVOKABLE static bool matchesSearch(const QString& search, const QStringList& fields);

    Q_INVOKABLE void selectPage(int page);
    // The discovery page's open-chats operation.
    Q_INVOKABLE void openChats() { selectPage(Chats); }
    Q_INVOKABLE void showDiscovery() { selectPage(Discovery); }
    // The sidebar's scan button: stops a scan, or starts one and shows discovery.
    Q_INVOKABLE void sidebarScan();
    // The top bar's toggle: flips scanning and stays on the page.
    Q_INVOKABLE void toggleScan();
    // Says "cannotOpenFile" when the folder did not open.
    Q_INVOKABLE void openStorageLocation();
    // The notifications dialog's rows, taken once when it opens: {id, contactId, title, subtitle,
    // pending}, newest first, at most six.
    Q_INVOKABLE QVariantList notificationRows() const;
    // Accepts the pending message of a row; acceptFinished() follows whatever the result.
    Q_INVOKABLE void acceptNotification(const QString& contactId, const QString& messageId);
    // Open the shell's dialogs; they return at once.
    Q_INVOKABLE void showNotifications() { emit notificationsRequested(); }
    Q_INVOKABLE void showHelp() { emit helpRequested(); }
    // "Parlio " and the localized "help"; the body of the help dialog.
    Q_INVOKABLE QString helpTitle() const;
    Q_INVOKABLE QString helpText() const;

signals:
    void pageChanged();
    void discoverySearchTextChanged();
    void chatsSearchTextChanged();
    void servicesChanged();
    void countsChanged();
    void profileChanged();
    void storageChanged();
    void timeScaleChanged();
    void acceptFinished(const QString& messageId);
    void notificationsRequested();
    void helpRequested();

private:
    // The notifications, newest first.
    QList<TransferMessage> notifications() const;
    void onStateChanges(StateChanges what);
    void emitAll();
    QCoro::Task<void> openStorageLocationAsync();
    QCoro::Task<void> acceptAsync(TransferMessage message);

    AppState& m_state;
    AppTexts& m_texts;
    ToastHost& m_toasts;
    // What the shell's figures last announced: a change of the state that leaves them as they
    // were is not announced again (the badges and icons re-read nothing).
    struct Shown {
        bool scanning = false;
        int services = -1;
        int unread = -1;
        int notifications = -1;
        int pending = -1; // the dialog's rows tell pending from failed
        int failed = -1;
        qint64 storageUsed = -1;
    };
    Shown shownNow() const;

    Sources m_sources;
    Shown m_shown;
    int m_page = Discovery;
    QString m_discoverySearch;
    QString m_chatsSearch;
    qreal m_timeScale = 1.0;
    AliveFlag m_alive;
};
