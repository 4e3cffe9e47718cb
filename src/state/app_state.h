#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/contact.h"
#include "models/discovered_peer.h"
#include "models/peer_link_event.h"
#include "models/selected_transfer_file.h"
#include "models/user_profile.h"
#include "state/changes/state_changes.h"
#include "state/contacts/contact_texts.h"
#include "state/contacts/contacts_data.h"
#include "state/files/managed_folders.h"
#include "state/files/storage_figures.h"
#include "state/lan_services_state.h"
#include "state/ports/app_state_services.h"
#include "state/settings/receive_save_locations.h"
#include "state/subscription.h"
#include "state/theme_mode.h"
#include "state/transfers/file_send_outcome.h"
#include "state/transfers/text_budget.h"
#include "utils/async_guard.h"

class BinaryMessenger;
class ChangeBus;
class LongTextStore;
class MessageCounts;
class Clock;
class LocalFiles;
class ManagedFolders;
class MessageHistory;
class ProfileStore;
class ContactBook;
class EarlyLinkEvents;
class ConversationMessages;
class IdentityMerges;
class PeerLinks;
class QTimer;
class ReceiveFolders;
class SettingsStore;
class SystemBrightness;
class FolderTransferService;
class Transfers;
class RunningSendFiles;

// The one application state object. It owns the three LAN services and starts them after the
// first frame has been drawn; screens read it and call its operations, and follow its change bus
// (what changed, once per frame), each for the parts it shows.
//
// Lifetime: the root view makes one, calls firstFrameDrawn() once its first frame is on screen
// and hands it to AppState::release() when it goes away.
class AppState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppState)

public:
    static constexpr int kAutoConnectIntervalMs = 3000; // reconnect conversation peers that dropped
    static constexpr int kKeepaliveIntervalMs = 10000;  // keepalive sweep over the open links
    static constexpr int kStorageRefreshDelayMs = 1200; // storage figures wait until the first screens settled
    static constexpr int kReleasePollMs = 100;          // how often a disposed state checks whether it may go
    // A history shorter than this is counted on the loop at once: it costs less than a worker's round trip.
    static constexpr qsizetype kTallyOnLoopBelow = 4096;
    static constexpr const char* kDefaultLanguageCode = "zh-Hans";
    static constexpr const char* kFileActionsChannel = "ondalix/file_actions";

    enum class LifecycleState { resumed, inactive, paused, hidden, detached };

    struct Options {
        // Empty: the application-data folder, the legacy folders and the shared workspace of the
        // environment. Given: these three folders as stated here.
        QString dataFolder;
        QStringList legacyFolders;
        std::optional<QString> sharedWorkspace;
        AppStateServices services;
        const Clock* clock = nullptr;         // default: the system clock
        BinaryMessenger* messenger = nullptr; // the host's channels; none: keep-screen-on requests are skipped
        int autoConnectIntervalMs = kAutoConnectIntervalMs;
        int keepaliveIntervalMs = kKeepaliveIntervalMs;
        int storageRefreshDelayMs = kStorageRefreshDelayMs;
        std::function<QString()> deviceLabel; // the device label for the default profile's name
        // The user's home for the default receive folders, with its English folder names; empty:
        // the user's own folders of the environment (UserFolders::fromEnvironment).
        std::optional<QString> userHome;
        // The host's pickers; empty: through the messenger's file-selection channel.
        std::function<QCoro::Task<std::optional<SelectedTransferFile>>(std::optional<QString>)> pickFolder;
        std::function<QCoro::Task<std::optional<SelectedTransferFile>>()> pickPicture;
        // Also handed the receive and import folders per owner (the state's own containment
        // check always gets them).
        std::function<void(const QString& owner, const QStringList& roots)> registerManagedRoots;
        // Start-up steps owned by later parts of the state (storage figures). `loadMessages`
        // replaces the history's own load.
        std::function<QCoro::Task<void>()> loadMessages;
        std::function<void()> refreshStorageStats;
        // Replace the link component's 3 s pass and 10 s sweep (tests of the timers).
        std::function<void()> autoConnectConversationPeers;
        std::function<void()> verifyDesktopConnections;
        int disconnectGraceMs = 2800; // a link that comes back this soon never shows as lost
        // How long a running incoming file may hear nothing; empty: the transfers' own limit.
        std::optional<int> incomingIdleTimeoutMs;
        // What peers' texts may take.
        TextBudget textBudget;
        // Texts and avatar rules of the interface layer; unset parts use built-in fallbacks.
        ContactTexts contactTexts;
        bool observeApplicationState = true; // follow QGuiApplication::applicationStateChanged when there is one
    };

    explicit AppState(Options options, QObject* parent = nullptr);
    ~AppState() override;

    const UserProfile& profile() const;
    const QString& languageCode() const;
    ThemeMode themeMode() const;
    bool transferDiagnosticsEnabled() const;
    const ReceiveSaveLocations& receiveSaveLocations() const;
    const ReceiveLocationBookmarks& receiveLocationBookmarks() const;
    bool isScanning() const { return m_isScanning; }
    bool networkPermissionDenied() const { return m_networkPermissionDenied; }
    const QString& localPeerId() const { return m_localPeerId; }
    const QString& localStableDeviceId() const { return m_localStableDeviceId; }
    const QList<DiscoveredPeer>& discoveredPeers() const { return m_contactsData.discoveredPeers; }
    const QString& dataFolder() const { return m_dataFolder; }
    bool isDisposed() const { return m_disposed; }
    // The avatar id to show and announce: the profile's own with an image, else the platform default.
    QString localAvatarAsset() const;

    void updateProfile(const UserProfile& profile);
    // A picked picture as the 96 x 96 avatar; none when nothing usable was picked.
    QCoro::Task<std::optional<QString>> pickAvatarImageBase64();
    QCoro::Task<bool> pickCustomAvatar();
    // Each stores a changed value, saves the settings and notifies; the same value changes nothing.
    void setLanguage(const QString& code);
    void setThemeMode(ThemeMode mode);
    void setTransferDiagnosticsEnabled(bool enabled);
    // The desktop's own brightness, for the system theme mode.
    bool systemPrefersDark() const;

    ReceiveFolders& receiveFolders() { return *m_receiveFolders; }
    const ReceiveFolders& receiveFolders() const { return *m_receiveFolders; }
    // The one containment check for deletes of paths from the history, peers and archives.
    const ManagedFolders& managedFolders() const { return *m_managedFolders; }
    MessageHistory& history() { return *m_history; }
    const MessageHistory& history() const { return *m_history; }
    // Peers, links and conversations (the components below hold the logic).
    PeerLinks& links() const { return *m_links; }
    ContactBook& contacts() const { return *m_contacts; }
    IdentityMerges& identityMerges() const { return *m_identityMerges; }
    // The conversations' message lists as the contact components see the history.
    ConversationMessages& conversationMessages() const { return *m_messages; }
    // Every delete of a path from the history, a peer or a browser goes through this check.
    ManagedFolders& managedFolders() { return *m_managedFolders; }
    const ContactsData& contactsData() const { return m_contactsData; }
    // What changed, coalesced to one announcement per frame.
    ChangeBus& changeBus() const { return *m_bus; }
    // Pending and failed messages, kept as changes arrive.
    const MessageCounts& messageCounts() const { return *m_counts; }
    // Long texts kept in files of their own beside the history.
    const LongTextStore& longTexts() const { return *m_longTexts; }
    int notificationCount() const;

    PeerLinkState connectionStateFor(const QString& peerId) const;
    QCoro::Task<bool> ensureConnected(QString peerId, bool forceReconnect = false);
    QCoro::Task<bool> connectToPeer(QString peerId);
    QList<Contact> discoverableContacts() const;
    QList<Contact> sortedContacts() const;
    QList<Contact> conversationContacts() const;
    QStringList conversationContactIds() const;
    Contact contactFor(const QString& id) const;
    MessageList messagesFor(const QString& id) const;
    std::optional<TransferMessage> lastMessageFor(const QString& id) const;
    QList<TransferMessage> historyMessages(const std::function<bool(const TransferMessage&)>& keep = {}) const;
    const std::optional<QString>& selectedContactId() const { return m_contactsData.selectedContactId; }
    int unreadCountFor(const QString& id) const;
    int totalUnreadCount() const;
    bool canDeleteMessage(const TransferMessage& message) const;
    bool canRecallMessage(const TransferMessage& message) const;
    void selectContact(const QString& id);
    void beginViewingContact(const QString& id);
    void endViewingContact(const QString& id);
    void markContactRead(const QString& id);
    void toggleTrust(const QString& id);
    QCoro::Task<void> deleteMessageLocally(TransferMessage message);
    QCoro::Task<void> deleteHistoryMessage(TransferMessage message);
    QCoro::Task<void> clearHistory();
    QCoro::Task<void> deleteConversation(QString id);
    QCoro::Task<bool> recallMessage(TransferMessage message);

    // Messages, files, image groups, decisions and the offline queue (state/transfers).
    Transfers& transfers() const { return *m_transfers; }
    QCoro::Task<bool> sendText(QString contactId, QString text);
    QCoro::Task<bool> sendKind(QString contactId, QString text);
    QCoro::Task<bool> sendFile(QString contactId, SelectedTransferFile selection, TransferKind kind);
    // As sendFile, telling a pause or a cancel apart from a failure.
    QCoro::Task<FileSendOutcome> sendFileWithOutcome(QString contactId, SelectedTransferFile selection,
                                                     TransferKind kind);
    QCoro::Task<bool> sendImageGroup(QString contactId, QList<SelectedTransferFile> images);
    QCoro::Task<bool> resendMessage(TransferMessage message);
    bool canResendMessage(const TransferMessage& message) const;
    bool canShowTransferDetails(const TransferMessage& message) const;
    bool canCancelTransfer(const TransferMessage& message) const;
    bool canPauseTransfer(const TransferMessage& message) const;
    bool canResumeTransfer(const TransferMessage& message) const;
    std::optional<double> transferProgressFor(const TransferMessage& message) const;
    QCoro::Task<bool> acceptIncomingMessage(TransferMessage message);
    QCoro::Task<void> rejectIncomingMessage(TransferMessage message);
    QCoro::Task<bool> pauseTransfer(TransferMessage message);
    QCoro::Task<bool> resumeTransfer(TransferMessage message);
    QCoro::Task<bool> cancelTransfer(TransferMessage message);

    void setScanning(bool value);
    bool hasActiveFileTransfer() const;
    void handleLifecycleState(LifecycleState state);

    // Desktop shell: the outcome of the last start of the link server and discovery.
    LanServicesState lanServicesState() const { return m_lanServicesState; }

    // Runs the start-up once, the first time it is called; nothing when disposed.
    void firstFrameDrawn();
    void dispose();
    // Disposes the state and deletes it once no step waits on it any more. Not to be called from
    // inside one of the state's own signals.
    static void release(AppState* state);

    bool autoConnectTimerRunning() const;
    bool keepaliveTimerRunning() const;
    // Coroutines still holding the state's guard.
    long pendingSteps() const { return m_alive.waiters(); }

    // Files on this device: finding, opening and revealing them, previews, storage figures, the
    // cache, old folder archives and the browser-transfer glue (LocalFiles holds the logic).
    LocalFiles& localFiles() const { return *m_localFiles; }
    const StorageSnapshot& storageSnapshot() const;
    QCoro::Task<void> refreshStorageStats();
    QCoro::Task<void> clearCache();
    QCoro::Task<std::optional<QString>> resolveReadableLocalPathForPreview(TransferMessage message,
                                                                           int attachmentIndex = -1);
    QCoro::Task<bool> openMessageFile(TransferMessage message);
    QCoro::Task<bool> revealMessageFile(TransferMessage message);
    QCoro::Task<bool> openStorageLocation();
    QString savedLocationLabelFor(const TransferMessage& message) const;
    QCoro::Task<bool> saveImageToPhotos(TransferMessage message);

    // The default profile of this device (the link id follows from the peer id).
    UserProfile defaultProfile() const;
    static QString linkIdForPeerId(const QString& peerId);
    static QString initialsForName(const QString& name);
    static QString normalizedLanguageCode(const QString& code);

signals:
    // One aggregate notification after every change, as it happens (tools and tests; the views
    // follow changeBus()).
    void changed();
    // The start-up after the first frame has reached its end (not emitted when a dispose ended it).
    void startupFinished();
    // The link server's start returned and discovery's start returned (with a long history
    // before the start-up has finished).
    void servicesStarted();

private:
    void notifyListeners(StateChanges what);
    void onHistoryMessageChanged(const QString& conversationId, const QString& messageId);
    void onHistoryChanged();

    QCoro::Task<void> persistIdentityIfNeeded();
    QCoro::Task<void> loadSettings();
    QCoro::Task<bool> repairStaleLocalPaths();
    QCoro::Task<void> loadProfile();
    void applyProfileToServices();
    QCoro::Task<void> loadInitialDataAndStartDiscovery();
    // The ids of each long conversation, gathered on a worker once the history is in: the first
    // text into it is told from a retry without a pass over it on the loop.
    QCoro::Task<void> gatherKnownIds();
    // Counts a history replaced whole on a worker, from a copy, and takes what changed since on
    // top; the start-up's also keeps the folders of the history's received files.
    QCoro::Task<void> tallyHistory(bool withReceivedFolders);
    // The folders of the files these lists received, walked on a worker, then kept as the program's.
    QCoro::Task<void> rememberReceivedFoldersOf(QList<MessageList> lists);
    QCoro::Task<void> startDiscovery();
    void startTimers();
    QCoro::Task<void> startServices();
    void syncKeepScreenOn();
    void setKeepScreenOn(bool enabled);

    void handleLinkEvent(const PeerLinkEvent& event);
    void handlePeerList(const QList<DiscoveredPeer>& peers);
    void handleWebTransferNotice(const WebTransferNotice& notice);
    void makeContactComponents();
    void makeTransferComponents();

    Options m_options;
    const Clock& m_clock;
    QString m_dataFolder;
    QStringList m_legacyFolders;
    std::optional<QString> m_sharedWorkspace;

    std::unique_ptr<ManagedFolders> m_managedFolders;
    SettingsStore* m_settings = nullptr;
    ProfileStore* m_profiles = nullptr;
    ReceiveFolders* m_receiveFolders = nullptr;
    MessageHistory* m_history = nullptr;
    SystemBrightness* m_systemBrightness = nullptr;
    bool m_isScanning = false;
    LanServicesState m_lanServicesState = LanServicesState::starting; // desktop shell's status dot
    bool m_networkPermissionDenied = false;
    QString m_localPeerId;
    QString m_localStableDeviceId;
    ContactsData m_contactsData;
    std::unique_ptr<ConversationMessages> m_messages;
    std::unique_ptr<ContactBook> m_contacts;
    std::unique_ptr<IdentityMerges> m_identityMerges;
    PeerLinks* m_links = nullptr;
    // What links and discovery bring until the history is ready.
    EarlyLinkEvents* m_earlyEvents = nullptr;
    bool m_historyReady = false;
    bool m_receivedFoldersKnown = false; // the start-up's walk of the history's received files is in
    QTimer* m_autoConnectTimer = nullptr;
    std::unique_ptr<Transfers> m_transfers;             // made after the contact components, which it uses
    FolderTransferService* m_folderTransfers = nullptr; // owned by m_transfers; none without a link
    QTimer* m_keepaliveTimer = nullptr;

    std::unique_ptr<WebTransferPort> m_webTransferSession;
    LocalFiles* m_localFiles = nullptr; // files on this device
    // Running sends' files, kept by the cache clearing.
    std::unique_ptr<RunningSendFiles> m_runningSendFiles;
    std::unique_ptr<LinkServicePort> m_connectionService;
    std::unique_ptr<DiscoveryServicePort> m_discoveryService;
    Subscription m_peerListSubscription;
    Subscription m_linkEventSubscription;
    Subscription m_webEventSubscription;

    ChangeBus* m_bus = nullptr;
    std::unique_ptr<MessageCounts> m_counts;
    std::unique_ptr<LongTextStore> m_longTexts;
    // Running transfers' last announced status: an announcement with the same one is progress.
    QHash<QString, TransferStatus> m_runningStatus;
    bool m_historyChangeFollowsMessage = false; // the history says changed() after each message

    bool m_disposed = false;
    bool m_startupScheduled = false;
    QMetaObject::Connection m_lifecycleConnection;
    AliveFlag m_alive;
};
