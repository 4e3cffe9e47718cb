#include "state/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <exception>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "services/device/analytics_service.h"
#include "services/device/device_info_service.h"
#include "state/contacts/contact_book.h"
#include "state/contacts/identity_merges.h"
#include "state/contacts/in_memory_conversation_messages.h"
#include "state/contacts/peer_links.h"
#include "state/identity/app_data_folder.h"
#include "state/identity/identity_store.h"
#include "state/identity/legacy_identity_migration.h"
#include "utils/clock.h"
#include "utils/json_file.h"
#include "utils/transfer_debug_log.h"

namespace {

constexpr const char* kDesktopAvatar = "avatar.desktop";
// The Simplified Chinese default signature: settings are not loaded when the default profile is made.
const char16_t* const kDefaultSignature = u"探索极致传输速度，连接无限可能。";
constexpr const char* kLanguageCodes[] = {"zh-Hans", "en", "de", "es", "fr", "hi", "ja", "ko", "pt", "ru"};
constexpr std::uint64_t kLinkIdHashModulus = 2147483648ULL; // the hash keeps its low 31 bits
constexpr int kLinkIdDigits = 5;

// The older built-in sample profile, replaced by the default one when found stored.
bool isLegacySampleProfile(const UserProfile& profile) {
    return profile.name == QLatin1String("Ivo Marlen") && profile.avatarInitials == QLatin1String("IM") &&
           profile.linkId == QLatin1String("OD-88291");
}

UserProfile withPlatformDefaultAvatar(UserProfile profile) {
    if (profile.avatarImageBase64.trimmed().isEmpty()) {
        profile.avatarAsset = QString::fromLatin1(kDesktopAvatar);
    }
    return profile;
}

std::optional<QString> nonEmptyText(const nlohmann::ordered_json& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string()) {
        return std::nullopt;
    }
    QString text = fromStd(found->get<std::string>());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

AppState::AppState(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_clock(m_options.clock ? *m_options.clock : Clock::system()) {
    if (m_options.dataFolder.isEmpty()) {
        m_dataFolder = AppDataFolder::path();
        m_legacyFolders = AppDataFolder::legacyFolders();
        m_sharedWorkspace = AppDataFolder::sharedWorkspace();
    } else {
        m_dataFolder = m_options.dataFolder;
        m_legacyFolders = m_options.legacyFolders;
        m_sharedWorkspace = m_options.sharedWorkspace;
    }

    if (m_options.services.makeWebTransfer) {
        m_webTransferSession = m_options.services.makeWebTransfer();
    }

    // Identity first: the services carry the ids in every hello, profile packet and beacon.
    LegacyIdentityMigration::migrate(m_dataFolder, m_legacyFolders);
    const IdentityStore identity(m_dataFolder);
    m_localPeerId = identity.stableLocalPeerId();
    m_localStableDeviceId = identity.stableLocalDeviceId();
    m_profile = defaultProfile();

    if (m_options.observeApplicationState) {
        if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            m_lifecycleConnection =
                connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                    switch (state) {
                    case Qt::ApplicationActive:
                        handleLifecycleState(LifecycleState::resumed);
                        break;
                    case Qt::ApplicationInactive:
                        handleLifecycleState(LifecycleState::inactive);
                        break;
                    case Qt::ApplicationSuspended:
                        handleLifecycleState(LifecycleState::paused);
                        break;
                    case Qt::ApplicationHidden:
                        handleLifecycleState(LifecycleState::hidden);
                        break;
                    }
                });
        }
    }

    const LocalServiceIdentity serviceIdentity{m_localPeerId, m_localStableDeviceId, m_profile.name, localAvatarAsset(),
                                               m_profile.avatarImageBase64};
    if (m_options.services.makeLink) {
        m_connectionService = m_options.services.makeLink(serviceIdentity);
    }
    makeContactComponents();
    if (m_connectionService) {
        m_linkEventSubscription =
            m_connectionService->subscribeEvents([this](const PeerLinkEvent& event) { handleLinkEvent(event); });
    }
    if (m_options.services.makeDiscovery) {
        // A guard, not the alive token: this callback lives as long as the service.
        const QPointer<AppState> self(this);
        m_discoveryService = m_options.services.makeDiscovery(serviceIdentity, [self]() {
            return self && self->m_connectionService ? self->m_connectionService->port() : 0;
        });
    }
    if (m_discoveryService) {
        m_discoveryService->setOnPermissionDenied([this]() {
            if (m_disposed || m_networkPermissionDenied) {
                return;
            }
            m_networkPermissionDenied = true;
            notifyListeners();
        });
        m_peerListSubscription =
            m_discoveryService->subscribePeers([this](const QList<DiscoveredPeer>& peers) { handlePeerList(peers); });
    }
    if (m_webTransferSession) {
        m_webEventSubscription = m_webTransferSession->subscribeEvents(
            [this](const WebTransferNotice& notice) { handleWebTransferNotice(notice); });
    }

    persistIdentityIfNeeded(); // written at once; the start-up waits for it again
    restoreThemeModeSync();
}

AppState::~AppState() {
    dispose();
}

void AppState::makeContactComponents() {
    m_contactsData.localPeerId = m_localPeerId;
    m_managedFolders.setRoots(QStringLiteral("appData"), {m_dataFolder});
    m_messages = std::make_unique<InMemoryConversationMessages>();

    ContactBook::Environment book;
    book.languageCode = [this]() { return m_languageCode; };
    book.isScanning = [this]() { return m_isScanning; };
    book.notify = [this]() { notifyListeners(); };
    book.refreshStorage = [this]() {
        if (!m_disposed && m_options.refreshStorageStats) {
            m_options.refreshStorageStats();
        }
    };
    book.availablePeers = [this]() { return m_links->availablePeers(); };
    book.cancelDisconnectGrace = [this](const QString& id) { m_links->cancelDisconnectGrace(id); };
    m_contacts = std::make_unique<ContactBook>(m_contactsData, *m_messages, m_connectionService.get(), m_managedFolders,
                                               m_clock, m_options.contactTexts, std::move(book));
    m_identityMerges = std::make_unique<IdentityMerges>(m_contactsData, *m_messages, *m_contacts);

    PeerLinks::Environment links;
    links.isScanning = [this]() { return m_isScanning; };
    links.notify = [this]() { notifyListeners(); };
    links.hasActiveFileTransfer = [this]() { return hasActiveFileTransfer(); };
    links.peerSeen = [](const DiscoveredPeer& peer) {
        AnalyticsService::_log(AnalyticsService::kPeerSeenEvent,
                               {{QStringLiteral("platform"), devicePlatformName(peer.platform)}});
    };
    m_links = new PeerLinks(m_contactsData, *m_contacts, *m_identityMerges, *m_messages, m_connectionService.get(),
                            m_clock, std::move(links), m_options.disconnectGraceMs, this);
}

PeerLinkState AppState::connectionStateFor(const QString& peerId) const {
    return m_links->connectionStateFor(peerId);
}

QCoro::Task<bool> AppState::ensureConnected(QString peerId, bool forceReconnect) {
    return m_links->ensureConnected(std::move(peerId), forceReconnect);
}

QCoro::Task<bool> AppState::connectToPeer(QString peerId) {
    return m_links->connectToPeer(std::move(peerId));
}

QList<Contact> AppState::discoverableContacts() const {
    return m_links->discoverableContacts();
}

QList<Contact> AppState::sortedContacts() const {
    return m_contacts->sortedContacts();
}

QList<Contact> AppState::conversationContacts() const {
    return m_contacts->conversationContacts();
}

QStringList AppState::conversationContactIds() const {
    return m_contacts->conversationContactIds();
}

Contact AppState::contactFor(const QString& id) const {
    return m_contacts->contactFor(id);
}

QList<TransferMessage> AppState::messagesFor(const QString& id) const {
    return m_contacts->messagesFor(id);
}

std::optional<TransferMessage> AppState::lastMessageFor(const QString& id) const {
    return m_contacts->lastMessageFor(id);
}

QList<TransferMessage> AppState::historyMessages() const {
    return m_contacts->historyMessages();
}

int AppState::unreadCountFor(const QString& id) const {
    return m_contacts->unreadCountFor(id);
}

int AppState::totalUnreadCount() const {
    return m_contacts->totalUnreadCount();
}

bool AppState::canDeleteMessage(const TransferMessage& message) const {
    return m_contacts->canDeleteMessage(message);
}

bool AppState::canRecallMessage(const TransferMessage& message) const {
    return m_contacts->canRecallMessage(message);
}

void AppState::selectContact(const QString& id) {
    m_contacts->selectContact(id);
}

void AppState::beginViewingContact(const QString& id) {
    m_contacts->beginViewingContact(id);
}

void AppState::endViewingContact(const QString& id) {
    m_contacts->endViewingContact(id);
}

void AppState::markContactRead(const QString& id) {
    m_contacts->markContactRead(id);
}

void AppState::toggleTrust(const QString& id) {
    m_contacts->toggleTrust(id);
}

QCoro::Task<void> AppState::deleteMessageLocally(TransferMessage message) {
    return m_contacts->deleteMessageLocally(std::move(message));
}

QCoro::Task<void> AppState::deleteHistoryMessage(TransferMessage message) {
    return m_contacts->deleteHistoryMessage(std::move(message));
}

QCoro::Task<void> AppState::clearHistory() {
    return m_contacts->clearHistory();
}

QCoro::Task<void> AppState::deleteConversation(QString id) {
    return m_contacts->deleteConversation(std::move(id));
}

QCoro::Task<bool> AppState::recallMessage(TransferMessage message) {
    return m_contacts->recallMessage(std::move(message));
}

bool AppState::historyLoaded() {
    if (m_messages->conversationsWithMessages().isEmpty()) {
        return false;
    }
    return m_identityMerges->mergeDuplicateConversationIdentities();
}

QString AppState::localAvatarAsset() const {
    return m_profile.avatarImageBase64.trimmed().isEmpty() ? QString::fromLatin1(kDesktopAvatar)
                                                           : m_profile.avatarAsset;
}

QString AppState::profileFile() const {
    return QDir(m_dataFolder).filePath(AppDataFolder::profileFileName(m_localPeerId));
}

QString AppState::settingsFile() const {
    return QDir(m_dataFolder).filePath(QString::fromLatin1(AppDataFolder::kSettingsFileName));
}

void AppState::notifyListeners() {
    if (!m_disposed) {
        emit changed();
    }
}

UserProfile AppState::defaultProfile() const {
    UserProfile profile;
    profile.name = m_options.deviceLabel ? m_options.deviceLabel() : DeviceInfoService::label();
    profile.avatarInitials = initialsForName(profile.name);
    profile.signature = QString::fromUtf16(kDefaultSignature);
    profile.avatarAsset = QString::fromLatin1(kDesktopAvatar);
    profile.avatarImageBase64 = QString();
    profile.linkId = linkIdForPeerId(m_localPeerId);
    profile.requireReceiveConfirmation = true;
    profile.autoImportImages = false;
    profile.autoImportVideos = false;
    return profile;
}

QString AppState::linkIdForPeerId(const QString& peerId) {
    std::uint64_t hash = 0;
    for (const QChar unit : peerId) {
        hash = (hash * 31 + unit.unicode()) % kLinkIdHashModulus;
    }
    return QStringLiteral("OD-%1").arg(hash % 100000, kLinkIdDigits, 10, QLatin1Char('0'));
}

QString AppState::initialsForName(const QString& name) {
    QStringList runs;
    QString run;
    for (const QChar c : name) {
        const bool letter =
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        if (letter) {
            run.append(c);
        } else if (!run.isEmpty()) {
            runs.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty()) {
        runs.append(run);
    }
    if (runs.isEmpty()) {
        return QStringLiteral("OD");
    }
    if (runs.size() == 1) {
        return runs.first().left(2).toUpper();
    }
    return (runs.at(0).left(1) + runs.at(1).left(1)).toUpper();
}

QString AppState::normalizedLanguageCode(const QString& code) {
    for (const char* known : kLanguageCodes) {
        if (code == QLatin1String(known)) {
            return code;
        }
    }
    return QString::fromLatin1(kDefaultLanguageCode);
}

void AppState::restoreThemeModeSync() {
    if (const auto settings = IdentityStore::readJsonMap(settingsFile())) {
        if (const auto name = nonEmptyText(*settings, "themeMode")) {
            m_themeMode = themeModeFromName(*name);
        }
    }
}

QCoro::Task<void> AppState::persistIdentityIfNeeded() {
    // Small and synchronous: both calls write the same ids, each one atomically.
    const IdentityStore store(m_dataFolder);
    store.persistIfNeeded(m_localPeerId, m_localStableDeviceId, m_clock.wallMicros());
    co_return;
}

QCoro::Task<void> AppState::loadSettings() {
    AppDataFolder::ensure(m_dataFolder);
    const auto settings = IdentityStore::readJsonMap(settingsFile());
    if (!settings) {
        co_return; // missing or unusable: the defaults stay, the next save replaces the file
    }
    if (const auto code = nonEmptyText(*settings, "languageCode")) {
        m_languageCode = normalizedLanguageCode(*code);
    }
    if (const auto name = nonEmptyText(*settings, "themeMode")) {
        m_themeMode = themeModeFromName(*name);
    }
    const auto diagnostics = settings->find("transferDiagnosticsEnabled");
    m_transferDiagnosticsEnabled =
        diagnostics != settings->end() && diagnostics->is_boolean() && diagnostics->get<bool>();
    TransferDebugLog::setDiagnosticsEnabled(m_transferDiagnosticsEnabled);
    notifyListeners();
}

QCoro::Task<void> AppState::loadProfile() {
    const int revision = m_profileRevision;
    AppDataFolder::ensure(m_dataFolder);
    std::optional<QString> file;
    if (QFileInfo(profileFile()).isFile()) {
        file = profileFile();
    } else {
        if (m_sharedWorkspace) {
            file = LegacyIdentityMigration::bestProfileFileInDirectory(*m_sharedWorkspace +
                                                                       QStringLiteral("/.ondalix_data"));
        }
        for (const QString& folder : m_legacyFolders) {
            if (file) {
                break;
            }
            file = LegacyIdentityMigration::bestProfileFileInDirectory(folder, m_localPeerId);
        }
    }
    if (!file) {
        co_return; // the default profile stays; nothing is sent
    }
    try {
        const auto stored = IdentityStore::readJsonMap(*file);
        if (!stored) {
            co_return;
        }
        if (m_profileRevision != revision) {
            saveProfile(); // the user changed the profile meanwhile: theirs wins
            co_return;
        }
        const UserProfile loaded = withPlatformDefaultAvatar(UserProfile::fromJson(*stored, defaultProfile()));
        ++m_profileRevision;
        if (isLegacySampleProfile(loaded)) {
            m_profile = defaultProfile();
            saveProfile();
        } else {
            m_profile = loaded;
        }
        applyProfileToServices();
        notifyListeners();
    } catch (const std::exception&) {
        // A key of the wrong type: the default profile stays.
    }
}

void AppState::saveProfile() {
    if (AppDataFolder::ensure(m_dataFolder)) {
        writeJsonFileAtomic(profileFile(), m_profile.toJson()); // a failed save is dropped
    }
}

void AppState::applyProfileToServices() {
    if (m_connectionService) {
        m_connectionService->updateProfile(m_profile.name, localAvatarAsset(), m_profile.avatarImageBase64);
    }
    if (m_discoveryService) {
        m_discoveryService->updateProfile(m_profile.name, localAvatarAsset(), m_profile.avatarImageBase64,
                                          m_profile.linkId);
    }
}

void AppState::firstFrameDrawn() {
    if (m_disposed || m_startupScheduled) {
        return;
    }
    m_startupScheduled = true;
    loadInitialDataAndStartDiscovery();
}

// Each step falls back to its defaults when it fails, so the services and timers always start;
// a dispose ends the start-up at the next check.
QCoro::Task<void> AppState::loadInitialDataAndStartDiscovery() {
    const auto alive = m_alive.token();
    if (!alive) {
        co_return;
    }
    try {
        auto identityStep = persistIdentityIfNeeded();
        co_await identityStep;
    } catch (const std::exception&) {
    }
    if (!alive) {
        co_return;
    }
    auto settingsStep = loadSettings();
    auto profileStep = loadProfile();
    try {
        co_await settingsStep;
    } catch (const std::exception&) {
    }
    try {
        co_await profileStep;
    } catch (const std::exception&) {
    }
    if (!alive) {
        co_return;
    }
    if (m_options.loadMessages) {
        try {
            auto historyStep = m_options.loadMessages();
            co_await historyStep;
        } catch (const std::exception&) {
        }
    }
    if (!alive) {
        co_return;
    }
    QTimer::singleShot(m_options.storageRefreshDelayMs, this, [this]() {
        if (!m_disposed && m_options.refreshStorageStats) {
            m_options.refreshStorageStats();
        }
    });
    // The probe sweep runs only while the user has scanning switched on.
    if (m_discoveryService) {
        m_discoveryService->setActiveScanning(false);
    }
    startDiscovery();
    notifyListeners();
    emit startupFinished();
}

QCoro::Task<void> AppState::startDiscovery() {
    const auto alive = m_alive.token();
    if (!alive) {
        co_return;
    }
    if (!m_autoConnectTimer) {
        m_autoConnectTimer = new QTimer(this);
        m_autoConnectTimer->setInterval(m_options.autoConnectIntervalMs);
        connect(m_autoConnectTimer, &QTimer::timeout, this, [this]() {
            if (m_disposed) {
                return;
            }
            if (m_options.autoConnectConversationPeers) {
                m_options.autoConnectConversationPeers();
            } else {
                m_links->autoConnectConversationPeers();
            }
        });
        m_autoConnectTimer->start();
    }
    if (!m_keepaliveTimer) {
        m_keepaliveTimer = new QTimer(this);
        m_keepaliveTimer->setInterval(m_options.keepaliveIntervalMs);
        connect(m_keepaliveTimer, &QTimer::timeout, this, [this]() {
            if (m_disposed) {
                return;
            }
            if (m_options.verifyDesktopConnections) {
                m_options.verifyDesktopConnections();
            } else {
                m_links->verifyDesktopConnections();
            }
        });
        m_keepaliveTimer->start();
    }
    bool failed = false;
    // Discovery starts once the link server's start has returned, bound or not; a failing link
    // start does not keep discovery down.
    if (m_connectionService) {
        try {
            auto linkStart = m_connectionService->start();
            co_await linkStart;
        } catch (const std::exception&) {
            failed = true;
        }
    }
    if (!alive) {
        co_return;
    }
    if (m_discoveryService) {
        try {
            auto discoveryStart = m_discoveryService->start();
            co_await discoveryStart;
        } catch (const std::exception&) {
            failed = true;
        }
    }
    if (!alive) {
        co_return;
    }
    if (failed) {
        m_isScanning = false;
        notifyListeners();
        co_return;
    }
    // Not awaited; the analytics backend is never initialised here, so nothing leaves the device.
    AnalyticsService::_log(AnalyticsService::kServicesStartedEvent);
    emit servicesStarted();
}

void AppState::setScanning(bool value) {
    if (m_disposed || value == m_isScanning) {
        return;
    }
    m_isScanning = value;
    if (m_discoveryService) {
        m_discoveryService->setActiveScanning(value);
    }
    if (value) {
        m_networkPermissionDenied = false;
        startDiscovery();
    } else {
        m_contactsData.discoveredPeers.clear(); // the next list from discovery fills it again
    }
    notifyListeners();
}

bool AppState::hasActiveFileTransfer() const {
    for (const QString& id : m_messages->conversationsWithMessages()) {
        for (const TransferMessage& message : m_messages->messagesFor(id)) {
            if (message.status == TransferStatus::sending || message.status == TransferStatus::receiving) {
                return true;
            }
        }
    }
    return false;
}

void AppState::handleLifecycleState(LifecycleState state) {
    switch (state) {
    case LifecycleState::resumed:
        syncKeepScreenOn();
        break;
    case LifecycleState::paused:
    case LifecycleState::inactive:
        setKeepScreenOn(false);
        break;
    case LifecycleState::hidden:
    case LifecycleState::detached:
        break;
    }
}

void AppState::syncKeepScreenOn() {
    setKeepScreenOn(hasActiveFileTransfer());
}

void AppState::setKeepScreenOn(bool enabled) {
    if (m_disposed || !m_options.messenger) {
        return;
    }
    const MethodChannel channel(*m_options.messenger, kFileActionsChannel);
    EncodableMap arguments{{EncodableValue("enabled"), EncodableValue(enabled)}};
    // Every answer is ignored, the missing handler of a host that does not serve it included.
    channel.invokeMethod("setKeepScreenOn", EncodableValue(std::move(arguments)), this, [](MethodResult) {});
}

void AppState::handleLinkEvent(const PeerLinkEvent& event) {
    if (!m_disposed) {
        m_links->handleLinkEvent(event);
    }
}

void AppState::handlePeerList(const QList<DiscoveredPeer>& peers) {
    if (m_disposed) {
        return;
    }
    m_links->handlePeerList(peers);
}

void AppState::handleWebTransferNotice(const WebTransferNotice& notice) {
    if (m_disposed || notice.upload) {
        return; // an upload is always followed by a session change, which notifies
    }
    notifyListeners();
}

bool AppState::autoConnectTimerRunning() const {
    return m_autoConnectTimer && m_autoConnectTimer->isActive();
}

bool AppState::keepaliveTimerRunning() const {
    return m_keepaliveTimer && m_keepaliveTimer->isActive();
}

void AppState::dispose() {
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    m_alive.clear();
    m_links->dispose();
    m_contacts->dispose();
    for (QTimer** timer : {&m_autoConnectTimer, &m_keepaliveTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater(); // dispose may run inside the timer's own tick
            *timer = nullptr;
        }
    }
    if (m_lifecycleConnection) {
        disconnect(m_lifecycleConnection);
    }
    m_peerListSubscription.cancel();
    m_linkEventSubscription.cancel();
    m_webEventSubscription.cancel();
    if (m_webTransferSession) {
        m_webTransferSession->dispose();
    }
    if (m_discoveryService) {
        m_discoveryService->dispose();
    }
    if (m_connectionService) {
        m_connectionService->dispose();
    }
}

void AppState::release(AppState* state) {
    if (!state) {
        return;
    }
    state->dispose();
    if (state->pendingSteps() == 0) {
        delete state;
        return;
    }
    // A step still waits on a service this state owns: keep everything until it has returned.
    QTimer::singleShot(kReleasePollMs, state, [state]() {
        if (state->pendingSteps() == 0) {
            state->deleteLater();
        } else {
            release(state);
        }
    });
}

void AppState::setLanguage(const QString& code) {
    const QString normalized = normalizedLanguageCode(code);
    if (m_disposed || normalized == m_languageCode) {
        return;
    }
    m_languageCode = normalized;
    notifyListeners();
}

void AppState::setThemeMode(ThemeMode mode) {
    if (m_disposed || mode == m_themeMode) {
        return;
    }
    m_themeMode = mode;
    notifyListeners();
}

void AppState::setTransferDiagnosticsEnabled(bool enabled) {
    if (m_disposed || enabled == m_transferDiagnosticsEnabled) {
        return;
    }
    m_transferDiagnosticsEnabled = enabled;
    TransferDebugLog::setDiagnosticsEnabled(enabled);
    notifyListeners();
}
