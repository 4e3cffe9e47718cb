/*
 * Builds the application's components, wires them together with callbacks and forwards calls to
 * the component that owns the matter. Changes flow back through notifyListeners() and the change
 * bus, which has the message counts brought up to date before it announces anything. After the
 * first frame a coroutine loads identity, settings, profile and history, starting the network
 * services ahead of the history and letting held peer events through once the counts are in.
 * Coroutines that go on after a wait check an alive token, because dispose() may have run
 * meanwhile; release() deletes the state once no step is pending.
 */
#include "state/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <any>
#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "localization/app_localizations.h"
#include "services/device/analytics_service.h"
#include "services/device/device_info_service.h"
#include "services/host_channels/file_selection_service.h"
#include "state/changes/change_bus.h"
#include "state/changes/message_counts.h"
#include "state/changes/recent_message.h"
#include "state/contacts/contact_book.h"
#include "state/contacts/early_link_events.h"
#include "state/contacts/history_conversation_messages.h"
#include "state/contacts/identity_merges.h"
#include "state/contacts/peer_links.h"
#include "state/files/local_files.h"
#include "state/files/managed_folders.h"
#include "state/files/media_previews.h"
#include "state/history/long_text_store.h"
#include "state/history/message_history.h"
#include "state/identity/app_data_folder.h"
#include "state/identity/identity_store.h"
#include "state/identity/legacy_identity_migration.h"
#include "state/settings/profile_store.h"
#include "state/settings/receive_folders.h"
#include "state/settings/settings_store.h"
#include "state/settings/system_brightness.h"
#include "state/transfers/folders/folder_transfer_service.h"
#include "state/transfers/running_send_files.h"
#include "state/transfers/streaming_transfers.h"
#include "state/transfers/transfer_analytics.h"
#include "state/transfers/transfers.h"
#include "state/transfers/outgoing_queue.h"
#include "state/web/web_transfer_glue.h"
#include "theme/avatar_assets.h"
#include "utils/clock.h"
#include "utils/transfer_debug_log.h"

namespace {

// Uses nothing but its arguments, which lets tallyHistory() and rememberReceivedFoldersOf() call
// it on a worker over copied lists. Paths are appended in message order and duplicates are kept.
void appendReceivedFilePaths(const MessageList& list, QStringList& paths) {
    for (const TransferMessage& message : list) {
        paths.append(ContactBook::receivedFilePaths(message));
    }
}

// Coroutines of their own, not capturing lambdas: a lambda's captures end with the lambda.
QCoro::Task<std::optional<SelectedTransferFile>> pickPicture(BinaryMessenger* messenger) {
    // The picker lives in the coroutine's frame and so lasts until the choice is in. The messenger
    // is only pointed to and has to outlive that wait.
    const FileSelectionService picker(*messenger);
    co_return co_await picker.pick(FileSelectionKind::image);
}

// The guarded pointer allows for local files that do not exist yet or are already gone: null ends
// the task at once with nothing cached. The guard is read once, before the wait.
QCoro::Task<void> cachePreviewsWith(QPointer<LocalFiles> files, TransferMessage message, QStringList sources) {
    if (!files) {
        co_return;
    }
    QCoro::Task<TransferMessage> caching = files->previews().withPreviewsCached(std::move(message), std::move(sources));
    co_await caching;
}

QCoro::Task<std::optional<SelectedTransferFile>> pickReceiveFolder(BinaryMessenger* messenger,
                                                                   std::optional<QString> start) {
    const FileSelectionService picker(*messenger);
    co_return co_await picker.pickReceiveDirectory(std::move(start));
}

} // namespace

// The lambdas handed to the components look up their members when called, not when wired, so a
// callback may name a component that is created further down. What a constructor takes by
// reference or pointer has to exist already, and that fixes the order of the steps.
AppState::AppState(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_clock(m_options.clock ? *m_options.clock : Clock::system()) {
    m_bus = new ChangeBus(this);
    // An empty data folder selects the platform's folders. A given one takes its legacy and shared
    // folders from the options as well, so a run with its own folder does not mix in the
    // platform's.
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
    // Reads the data folder, so it has to come after the migration into that folder; read earlier,
    // the ids could be different from the ones the migration brings.
    const IdentityStore identity(m_dataFolder);
    m_localPeerId = identity.stableLocalPeerId();
    m_localStableDeviceId = identity.stableLocalDeviceId();

    m_settings = new SettingsStore(m_dataFolder, this);
    ProfileStore::Options profileOptions;
    profileOptions.dataFolder = m_dataFolder;
    profileOptions.localPeerId = m_localPeerId;
    profileOptions.legacyFolders = m_legacyFolders;
    profileOptions.sharedWorkspace = m_sharedWorkspace;
    profileOptions.deviceLabel = m_options.deviceLabel;
    profileOptions.pickPicture = m_options.pickPicture;
    // The settings are read before the profile is: until then the language is the default one.
    profileOptions.defaultSignature = [this]() {
        return AppLocalizations::lookup(languageCode(), QStringLiteral("defaultSignature"));
    };
    // An injected picker wins over the one built on the messenger. With neither, the option stays
    // empty and the profile store gets no picker at all.
    if (!profileOptions.pickPicture && m_options.messenger) {
        BinaryMessenger* messenger = m_options.messenger;
        profileOptions.pickPicture = [messenger]() { return pickPicture(messenger); };
    }
    m_profiles = new ProfileStore(std::move(profileOptions), this);

    ReceiveFolders::Options folderOptions;
    // An injected home is taken with its English folder names.
    folderOptions.userFolders =
        m_options.userHome ? UserFolders::englishUnder(*m_options.userHome) : UserFolders::fromEnvironment();
    folderOptions.pickFolder = m_options.pickFolder;
    if (!folderOptions.pickFolder && m_options.messenger) {
        BinaryMessenger* messenger = m_options.messenger;
        folderOptions.pickFolder = [messenger](std::optional<QString> start) {
            return pickReceiveFolder(messenger, std::move(start));
        };
    }
    // Has to exist before ReceiveFolders is made, because that reports its roots through the
    // callback below, which passes them to this registry first and to the optional hook second.
    m_managedFolders = std::make_unique<ManagedFolders>();
    folderOptions.registerRoots = [this](const QString& owner, const QStringList& roots) {
        m_managedFolders->setRoots(owner, roots);
        if (m_options.registerManagedRoots) {
            m_options.registerManagedRoots(owner, roots);
        }
    };
    // The option is tested when the callback runs. Without an injected hook it is still empty at
    // this point and gets its default near the end of the constructor, once m_localFiles exists.
    folderOptions.refreshStorageStats = [this]() {
        if (!m_disposed && m_options.refreshStorageStats) {
            m_options.refreshStorageStats();
        }
    };
    m_receiveFolders = new ReceiveFolders(*m_settings, std::move(folderOptions), this);
    connect(m_receiveFolders, &ReceiveFolders::changed, this, [this]() { notifyListeners(StateChange::settings); });

    MessageHistory::Options historyOptions;
    historyOptions.dataFolder = m_dataFolder;
    historyOptions.legacyFolders = m_legacyFolders;
    historyOptions.sharedWorkspace = m_sharedWorkspace;
    historyOptions.localPeerId = m_localPeerId;
    historyOptions.clock = &m_clock;
    historyOptions.syncKeepScreenOn = [this]() { syncKeepScreenOn(); };
    historyOptions.logTransferAnalytics = &TransferAnalytics::logTransferAnalytics;
    // Moved pictures and videos are found again once the history is in (the local files exist by then).
    historyOptions.repairStaleLocalPaths = [this]() { return repairStaleLocalPaths(); };
    // The merges and the contacts are created after the history, in makeContactComponents(). Until
    // then this answers false and the conversation order below is empty.
    historyOptions.mergeDuplicateConversationIdentities = [this]() {
        return m_identityMerges && m_identityMerges->mergeDuplicateConversationIdentities();
    };
    historyOptions.conversationOrder = [this]() {
        return m_contacts ? m_contacts->conversationContactIds() : QStringList();
    };
    m_history = new MessageHistory(std::move(historyOptions), this);
    m_counts = std::make_unique<MessageCounts>(m_history->data());
    m_counts->countWholeHistoriesApart(); // tallyHistory counts them on a worker
    m_longTexts = std::make_unique<LongTextStore>(m_dataFolder);
    // The counts are brought up to date before any screen hears of the change.
    connect(m_bus, &ChangeBus::aboutToAnnounce, this, [this]() {
        // Cleared at each announcement, so a message signal that was not followed by its
        // whole-history signal cannot make a later reload pass for that follow-up in
        // onHistoryChanged().
        m_historyChangeFollowsMessage = false;
        m_counts->settle(*m_bus);
    });
    connect(m_history, &MessageHistory::messageChanged, this, &AppState::onHistoryMessageChanged);
    connect(m_history, &MessageHistory::changed, this, &AppState::onHistoryChanged);

    m_systemBrightness = new SystemBrightness(this);
    connect(m_systemBrightness, &SystemBrightness::changed, this, [this]() {
        // The system's brightness shows only while the theme follows the system; with a fixed
        // theme the change is not announced.
        if (m_settings->settings().themeMode == ThemeMode::system) {
            notifyListeners(StateChange::settings);
        }
    });

    if (m_options.observeApplicationState) {
        // The cast gives null in a process without a GUI application, and no lifecycle is observed
        // then. The connection is kept so that dispose() can cut it.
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

    // The saved profile is not loaded yet, so the services begin with the default name and
    // picture. applyProfileToServices() sends them the real values after loadProfile() and after
    // each update.
    const LocalServiceIdentity serviceIdentity{m_localPeerId, m_localStableDeviceId, profile().name, localAvatarAsset(),
                                               profile().avatarImageBase64};
    if (m_options.services.makeLink) {
        m_connectionService = m_options.services.makeLink(serviceIdentity);
    }
    // The contacts come first because the transfers take m_contacts as a pointer. The links reach
    // m_transfers through callbacks only, so the reverse dependence can wait.
    makeContactComponents();
    makeTransferComponents();
    // m_earlyEvents stands between the services and m_links: handleLinkEvent() and
    // handlePeerList() give it what arrives, and these handlers receive what it passes on. The
    // start-up opens it after the history has been loaded and counted.
    EarlyLinkEvents::Handlers early;
    early.event = [this](const PeerLinkEvent& event) {
        if (!m_disposed) {
            m_links->handleLinkEvent(event);
        }
    };
    early.peers = [this](const QList<DiscoveredPeer>& peers) {
        if (!m_disposed) {
            m_links->handlePeerList(peers);
        }
    };
    early.resumeReads = [this]() {
        if (!m_disposed && m_connectionService) {
            m_connectionService->resumeHeldReads();
        }
    };
    m_earlyEvents = new EarlyLinkEvents(std::move(early), this);
    if (m_connectionService) {
        m_linkEventSubscription =
            m_connectionService->subscribeEvents([this](const PeerLinkEvent& event) { handleLinkEvent(event); });
        // A peer with a conversation keeps its link when strangers fill every place.
        m_connectionService->setKeptPeers(
            [this](const QString& peerId) { return !m_disposed && m_contactsData.hasConversation(peerId); });
        // Until the history is ready a link's lines beyond its share wait in its socket.
        m_connectionService->setReadsHeld(
            [this](const QString& peerId) { return !m_disposed && m_earlyEvents->holdsReadsOf(peerId); });
    }
    if (m_options.services.makeDiscovery) {
        // A guard, not the alive token: this callback lives as long as the service.
        const QPointer<AppState> self(this);
        m_discoveryService = m_options.services.makeDiscovery(serviceIdentity, [self]() {
            // Asked at call time, so discovery gets the port in use after the link server has
            // started and not the one at construction. Without a link service the answer is 0.
            return self && self->m_connectionService ? self->m_connectionService->port() : 0;
        });
    }
    if (m_discoveryService) {
        m_discoveryService->setOnPermissionDenied([this]() {
            // Denials after the first are dropped, so listeners are told once. setScanning(true)
            // clears the flag, and a later denial is announced again.
            if (m_disposed || m_networkPermissionDenied) {
                return;
            }
            m_networkPermissionDenied = true;
            notifyListeners(StateChange::peers);
        });
        m_peerListSubscription =
            m_discoveryService->subscribePeers([this](const QList<DiscoveredPeer>& peers) { handlePeerList(peers); });
    }
    if (m_webTransferSession) {
        m_webEventSubscription = m_webTransferSession->subscribeEvents(
            [this](const WebTransferNotice& notice) { handleWebTransferNotice(notice); });
    }

    // Files on this device; the storage figures follow every change unless a test hooks them.
    LocalFiles::Options files;
    files.dataFolder = m_dataFolder;
    files.history = m_history;
    files.managed = m_managedFolders.get();
    files.folders = m_receiveFolders;
    files.messenger = m_options.messenger;
    files.webTransfer = m_webTransferSession.get();
    files.text = [this](const QString& key) { return AppLocalizations::lookup(languageCode(), key); };
    files.autoImport = [this]() { return std::make_pair(profile().autoImportImages, profile().autoImportVideos); };
    files.notify = [this](StateChanges what) { notifyListeners(what); };
    files.payloadBytes = [this]() {
        // Changes wait as marks on the bus until they are settled. Reading the figure without
        // settling first would give the sum from before those changes.
        m_counts->settle(*m_bus);
        return m_counts->payloadBytes();
    };
    // Running sends: the cache clearing keeps their files.
    m_runningSendFiles = std::make_unique<RunningSendFiles>(
        [this]() -> const Transfers* { return m_disposed ? nullptr : m_transfers.get(); });
    files.transfers = m_runningSendFiles.get();
    m_localFiles = new LocalFiles(std::move(files), this);
    // Uploads from browsers are kept in a conversation of their own, so the mark carries that
    // fixed id and not a peer's.
    connect(&m_localFiles->webTransfer(), &WebTransferGlue::uploadRecorded, this, [this](const QString& messageId) {
        if (!m_disposed) {
            m_bus->markMessage(QString::fromLatin1(WebTransferGlue::kConversationId), messageId);
        }
    });
    if (!m_options.refreshStorageStats) {
        m_options.refreshStorageStats = [this]() { m_localFiles->refreshStorageStats(); };
    }

    persistIdentityIfNeeded(); // written at once; the start-up waits for it again
    // Read before the constructor returns, while the other settings wait for loadSettings() after
    // the first frame; the theme is thus known when the first frame is drawn.
    m_settings->restoreThemeModeSync();
    m_receiveFolders->registerRoots();
    m_systemBrightness->start(); // answers later; the palette decides until then
}

// Covers owners that delete the state without disposing of it. After an explicit dispose() the
// second call returns at once.
AppState::~AppState() {
    dispose();
}

const UserProfile& AppState::profile() const {
    return m_profiles->profile();
}

const QString& AppState::languageCode() const {
    return m_settings->settings().languageCode;
}

ThemeMode AppState::themeMode() const {
    return m_settings->settings().themeMode;
}

bool AppState::transferDiagnosticsEnabled() const {
    return m_settings->settings().transferDiagnosticsEnabled;
}

const ReceiveSaveLocations& AppState::receiveSaveLocations() const {
    return m_settings->settings().receiveSaveLocations;
}

const ReceiveLocationBookmarks& AppState::receiveLocationBookmarks() const {
    return m_settings->settings().receiveLocationBookmarks;
}

bool AppState::systemPrefersDark() const {
    return m_systemBrightness->isDark();
}

void AppState::makeContactComponents() {
    m_contactsData.localPeerId = m_localPeerId;
    // The registry of conversations is the history's: what the contacts decide is what it saves.
    m_contactsData.history = &m_history->data();
    m_managedFolders->setRoots(QStringLiteral("appData"), {m_dataFolder});
    // The last callback tallies the joined list on the worker that joins it, so it has to stay
    // free of this state. Its result comes back as `gathered` in the callback before it. Both must
    // agree on the type inside std::any, or the any_cast throws.
    m_messages = std::make_unique<HistoryConversationMessages>(
        *m_history,
        [this](const QString& conversationId) {
            if (!m_disposed) {
                m_bus->markConversation(conversationId);
            }
        },
        [this](const QString& from, const QString& to) {
            if (!m_disposed) {
                m_bus->markConversationMoved(from, to);
            }
        },
        [this](const QString& from, const QString& to, const MessageList& built, std::any gathered) {
            if (m_disposed) {
                return;
            }
            // The counts take what the join's worker gathered: no pass over the joined list here.
            m_counts->settle(*m_bus);
            m_counts->adoptJoined(from, to, built, std::any_cast<MessageCounts::Tally>(std::move(gathered)));
            m_bus->markConversationCounted(from);
            m_bus->markConversationCounted(to);
            gatherKnownIds(); // the joined list's ids, off the loop, before a text asks for them
        },
        [](const MessageList& joined) { return std::any(MessageCounts::tallyOf(joined)); });

    ContactBook::Environment book;
    book.languageCode = [this]() { return languageCode(); };
    book.isScanning = [this]() { return m_isScanning; };
    book.notify = [this]() { notifyListeners(StateChange::contacts | StateChange::counts); };
    book.refreshStorage = [this]() {
        if (!m_disposed && m_options.refreshStorageStats) {
            m_options.refreshStorageStats();
        }
    };
    book.availablePeers = [this]() { return m_links->availablePeers(); };
    book.cancelDisconnectGrace = [this](const QString& id) { m_links->cancelDisconnectGrace(id); };
    book.keptTextFile = [this](const TransferMessage& message) { return m_longTexts->pathOf(message); };
    book.receivedFilesLeaving = [this](const QStringList& paths) {
        // Once m_receivedFoldersKnown is set, the walk over the history has noted the folders of
        // its files, so a path that leaves later needs no note of its own.
        if (!m_receivedFoldersKnown) {
            m_receiveFolders->rememberReceivedFiles(paths); // what the start-up's walk would keep of them
        }
    };
    book.endRemovedIncoming = [this](const QString& peerId, const QString& messageId) {
        if (!m_disposed && m_transfers) {
            m_transfers->router().endRemoved(peerId, messageId);
        }
    };
    // Each hook gets its default separately, so an injected set may replace one text or avatar
    // function and leave the others empty.
    ContactTexts texts = m_options.contactTexts;
    if (!texts.lookup) {
        texts.lookup = &AppLocalizations::lookup;
    }
    if (!texts.normalizeAvatar) {
        texts.normalizeAvatar = &AvatarAssets::normalize;
    }
    if (!texts.fallbackAvatar) {
        texts.fallbackAvatar = &AvatarAssets::fallbackForPlatform;
    }
    m_contacts = std::make_unique<ContactBook>(m_contactsData, *m_messages, m_connectionService.get(),
                                               *m_managedFolders, m_clock, std::move(texts), std::move(book));
    m_identityMerges = std::make_unique<IdentityMerges>(m_contactsData, *m_messages, *m_contacts, m_clock);

    PeerLinks::Environment links;
    links.isScanning = [this]() { return m_isScanning; };
    links.notify = [this]() { notifyListeners(StateChange::peers | StateChange::contacts); };
    links.hasActiveFileTransfer = [this]() { return hasActiveFileTransfer(); };
    // The transfer components take the queue drains, lost links and incoming items.
    links.drainQueuedTransfers = [this](const QString& id) { m_transfers->queue().drainQueuedTransfers(id); };
    links.markPeerTransfersInterrupted = [this](const QString& id) { m_transfers->linkLost(id); };
    // The message is dereferenced without a test: only events that carry one may be sent here,
    // just as the next callback needs events that carry a file transfer.
    links.handleIncomingMessage = [this](const PeerLinkEvent& event) {
        m_transfers->incoming().handleIncomingMessage(event.peerId, *event.message, event.messageText);
    };
    links.handleIncomingFileTransfer = [this](const PeerLinkEvent& event) {
        m_transfers->router().handleIncomingFileTransfer(event.peerId, *event.fileTransfer);
    };
    links.forgetDiscoveredPeer = [this](const QString& id) {
        if (m_discoveryService) {
            m_discoveryService->forgetPeer(id);
        }
    };
    links.peerSeen = [](const DiscoveredPeer& peer) {
        AnalyticsService::_log(AnalyticsService::kPeerSeenEvent,
                               {{QStringLiteral("platform"), devicePlatformName(peer.platform)}});
    };
    m_links = new PeerLinks(m_contactsData, *m_contacts, *m_identityMerges, *m_messages, m_connectionService.get(),
                            m_clock, std::move(links), m_options.disconnectGraceMs, this);
}

void AppState::makeTransferComponents() {
    TransferContext context;
    context.history = m_history;
    context.contacts = m_contacts.get();
    context.link = m_connectionService.get();
    context.folders = m_managedFolders.get();
    context.longTexts = m_longTexts.get();
    context.receiveFolders = m_receiveFolders;
    context.clock = &m_clock;
    context.dataFolder = m_dataFolder;
    context.localPeerId = m_localPeerId;
    context.profile = [this]() { return profile(); };
    context.languageCode = [this]() { return languageCode(); };
    context.ensureConnected = [this](QString id) { return m_links->ensureConnected(std::move(id)); };
    context.markPeerConnected = [this](const QString& id) { m_links->markPeerConnected(id); };
    context.markPeerUnavailable = [this](const QString& id) { m_links->markPeerUnavailable(id); };
    // Either source is enough: an open connection in the link service or a connected state in
    // m_links. The two can differ for a while, for example when one has not yet heard of a change
    // the other has made.
    context.isPeerLinked = [this](const QString& id) {
        return (m_connectionService && m_connectionService->hasConnection(id)) ||
               connectionStateFor(id) == PeerLinkState::connected;
    };
    // The messages name themselves through messageChanged; this is what goes with them.
    context.notify = [this]() { notifyListeners(StateChange::contacts | StateChange::counts); };
    context.messageChanged = [this](const QString& conversationId, const QString& messageId) {
        if (!m_disposed) {
            m_bus->markMessage(conversationId, messageId);
        }
    };
    // A yes only means that the list must be searched, while a no lets the caller skip the search.
    // Doubt therefore has to come out as true; a wrong no would hide a message that exists.
    context.mayHoldMessage = [this](const QString& conversationId, const QString& messageId) {
        // Before the load the lists are not yet the history's: they are searched.
        if (m_disposed || !m_history->isLoaded()) {
            return true;
        }
        m_counts->settle(*m_bus);
        return m_counts->mayHold(conversationId, messageId);
    };
    // No value means that the counts cannot answer: after a dispose, before the load, or while
    // they are not current. It must not be read as false, which states that nothing is queued.
    context.hasQueuedMessages = [this](const QString& conversationId) -> std::optional<bool> {
        if (m_disposed || !m_history->isLoaded()) {
            return std::nullopt;
        }
        m_counts->settle(*m_bus);
        if (!m_counts->isCurrent()) {
            return std::nullopt;
        }
        return m_counts->queuedFor(conversationId) > 0;
    };
    // Follows the same rule as hasQueuedMessages: no value means unknown and is different from a
    // count of zero bytes.
    context.pendingIncomingBytes = [this](const QString& conversationId) -> std::optional<std::int64_t> {
        if (m_disposed || !m_history->isLoaded()) {
            return std::nullopt;
        }
        m_counts->settle(*m_bus);
        if (!m_counts->isCurrent()) {
            return std::nullopt;
        }
        return m_counts->pendingIncomingBytesFor(conversationId);
    };
    context.refreshStorage = [this]() {
        if (!m_disposed && m_options.refreshStorageStats) {
            m_options.refreshStorageStats();
        }
    };
    context.syncKeepScreenOn = [this]() { syncKeepScreenOn(); };
    context.textBudget = m_options.textBudget;
    context.textBytesUsed = [this](const QString& peerId) {
        m_counts->settle(*m_bus);
        // This peer's text bytes come first and the total second. Both are read after one settle,
        // so they describe the same state of the history.
        return TextBudget::Used{m_counts->textBytesFor(peerId), m_counts->textBytes()};
    };
    context.previewCache = [this](TransferMessage message, QStringList sources) {
        return cachePreviewsWith(m_disposed ? nullptr : m_localFiles, std::move(message), std::move(sources));
    };
    m_transfers = std::make_unique<Transfers>(std::move(context));
    // Streaming transfers: chunked files and folders over the link (stand-ins without one).
    if (m_connectionService) {
        StreamingTransfers::Extras extras;
        extras.ensureConnected = [this](QString id, bool force) {
            return m_links->ensureConnected(std::move(id), force);
        };
        extras.checkLink = [this](const QString& id) { m_links->markDisconnectedIfSocketDead(id); };
        extras.cachePreview = [this](const TransferMessage& message) {
            if (!m_disposed && m_localFiles) {
                m_localFiles->previews().withPreviewsCached(message); // not awaited: it only fills the cache
            }
        };
        extras.incomingIdleTimeoutMs = m_options.incomingIdleTimeoutMs;
        m_folderTransfers = StreamingTransfers::install(*m_transfers, std::move(extras));
    }
}

// This and the forwarders below are not coroutines themselves. They return the component's own
// task with the arguments moved into it, so no code of this class runs after a wait and no alive
// token is needed.
QCoro::Task<bool> AppState::sendText(QString contactId, QString text) {
    return m_transfers->outgoing().sendText(std::move(contactId), std::move(text));
}

QCoro::Task<bool> AppState::sendKind(QString contactId, QString text) {
    return m_transfers->outgoing().sendKind(std::move(contactId), std::move(text));
}

QCoro::Task<bool> AppState::sendFile(QString contactId, SelectedTransferFile selection, TransferKind kind) {
    return m_transfers->outgoing().sendFile(std::move(contactId), std::move(selection), kind);
}

QCoro::Task<FileSendOutcome> AppState::sendFileWithOutcome(QString contactId, SelectedTransferFile selection,
                                                           TransferKind kind) {
    return m_transfers->outgoing().sendFileWithOutcome(std::move(contactId), std::move(selection), kind);
}

QCoro::Task<bool> AppState::sendImageGroup(QString contactId, QList<SelectedTransferFile> images) {
    return m_transfers->outgoing().sendImageGroup(std::move(contactId), std::move(images));
}

QCoro::Task<bool> AppState::resendMessage(TransferMessage message) {
    return m_transfers->outgoing().resendMessage(std::move(message));
}

// Judges the message it is given and does not look it up in the history, as do the similar tests
// below. A copy taken earlier is therefore answered for the status it had then.
bool AppState::canResendMessage(const TransferMessage& message) const {
    return OutgoingTransfers::canResendMessage(message);
}

bool AppState::canShowTransferDetails(const TransferMessage& message) const {
    return OutgoingTransfers::canShowTransferDetails(message);
}

bool AppState::canCancelTransfer(const TransferMessage& message) const {
    return OutgoingTransfers::canCancelTransfer(message);
}

bool AppState::canPauseTransfer(const TransferMessage& message) const {
    return OutgoingTransfers::canPauseTransfer(message);
}

bool AppState::canResumeTransfer(const TransferMessage& message) const {
    return OutgoingTransfers::canResumeTransfer(message);
}

std::optional<double> AppState::transferProgressFor(const TransferMessage& message) const {
    return OutgoingTransfers::transferProgressFor(message);
}

QCoro::Task<bool> AppState::acceptIncomingMessage(TransferMessage message) {
    return m_transfers->incoming().acceptIncomingMessage(std::move(message));
}

QCoro::Task<void> AppState::rejectIncomingMessage(TransferMessage message) {
    return m_transfers->incoming().rejectIncomingMessage(std::move(message));
}

QCoro::Task<bool> AppState::pauseTransfer(TransferMessage message) {
    return m_transfers->chunked().pauseTransfer(std::move(message));
}

QCoro::Task<bool> AppState::resumeTransfer(TransferMessage message) {
    return m_transfers->chunked().resumeTransfer(std::move(message));
}

// The status stored in the history picks the path, because the copy passed in may be older. It is
// tested before the kind, so a folder still queued is cancelled in the queue and not as a running
// folder transfer. A message the history does not know goes by its kind.
QCoro::Task<bool> AppState::cancelTransfer(TransferMessage message) {
    const auto stored = m_history->messageFor(message.contactId, message.id);
    if (stored && stored->status == TransferStatus::queued) {
        return m_transfers->queue().cancelQueued(std::move(message));
    }
    if (message.kind == TransferKind::folderZip) {
        return m_transfers->folders().cancelTransfer(std::move(message));
    }
    return m_transfers->chunked().cancelTransfer(std::move(message));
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

MessageList AppState::messagesFor(const QString& id) const {
    return m_contacts->messagesFor(id);
}

std::optional<TransferMessage> AppState::lastMessageFor(const QString& id) const {
    return m_contacts->lastMessageFor(id);
}

QList<TransferMessage> AppState::historyMessages(const std::function<bool(const TransferMessage&)>& keep) const {
    return m_contacts->historyMessages(keep);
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

QString AppState::localAvatarAsset() const {
    return m_profiles->localAvatarAsset();
}

void AppState::updateProfile(const UserProfile& profile) {
    if (m_disposed) {
        return;
    }
    // The store changes first, because applyProfileToServices() and the listeners read the new
    // values back through profile().
    m_profiles->update(profile);
    applyProfileToServices();
    notifyListeners(StateChange::profile);
}

QCoro::Task<std::optional<QString>> AppState::pickAvatarImageBase64() {
    return m_profiles->pickAvatarImageBase64();
}

QCoro::Task<bool> AppState::pickCustomAvatar() {
    // Taken before the picker opens, since the state may be disposed of while the user is
    // choosing. No picture then leaves the profile as it was.
    const auto alive = m_alive.token();
    const auto image = co_await m_profiles->pickAvatarImageBase64();
    if (!alive || !image) {
        co_return false;
    }
    // Copied after the wait, so changes made to the profile while the picker was open are kept. A
    // copy taken earlier would write the old values back.
    UserProfile changed = profile();
    changed.avatarImageBase64 = *image; // initials and link id stay
    updateProfile(changed);
    co_return true;
}

void AppState::setLanguage(const QString& code) {
    // The order of the tests matters: after a dispose the store is no longer touched. When the
    // store answers false, nothing is announced.
    if (!m_disposed && m_settings->setLanguage(code)) {
        notifyListeners(kEveryStateChange); // every text on every screen
    }
}

void AppState::setThemeMode(ThemeMode mode) {
    if (!m_disposed && m_settings->setThemeMode(mode)) {
        notifyListeners(StateChange::settings);
    }
}

void AppState::setTransferDiagnosticsEnabled(bool enabled) {
    if (!m_disposed && m_settings->setTransferDiagnosticsEnabled(enabled)) {
        // The debug log has a switch of its own that has to follow the setting. loadSettings()
        // sets it in the same way when the stored settings are read.
        TransferDebugLog::setDiagnosticsEnabled(enabled);
        notifyListeners(StateChange::settings);
    }
}

// Does nothing after a dispose, so callbacks may call it without a test of their own. The mark is
// set before the signal, so a slot that settles the counts from within changed() already takes it
// in.
void AppState::notifyListeners(StateChanges what) {
    if (!m_disposed) {
        m_bus->mark(what);
        emit changed();
    }
}

int AppState::notificationCount() const {
    return m_counts->notifications();
}

// Tells a step in the byte count from a real change, using the last status announced for each
// running transfer. Going from queued to sending stores the status and marks the message; the next
// report, still sending, marks progress only. When the transfer ends, the entry is removed and the
// message is marked again.
void AppState::onHistoryMessageChanged(const QString& conversationId, const QString& messageId) {
    if (m_disposed) {
        return;
    }
    m_historyChangeFollowsMessage = true;
    // A running transfer announced with the status it had: only its byte count moved.
    const QString key = ProgressThrottle::transferKey(conversationId, messageId);
    // A message that is not found has no status and counts as not running, so its entry is dropped
    // and the full mark is set.
    const TransferMessage* message = recentMessage(m_history->messagesFor(conversationId), messageId);
    const std::optional<TransferStatus> status =
        message ? std::optional<TransferStatus>(message->status) : std::nullopt;
    const bool running = status == TransferStatus::sending || status == TransferStatus::receiving;
    const auto known = m_runningStatus.constFind(key);
    if (running && known != m_runningStatus.cend() && known.value() == *status) {
        m_bus->markProgress(conversationId, messageId);
        return;
    }
    if (running) {
        m_runningStatus.insert(key, *status);
    } else {
        m_runningStatus.remove(key);
    }
    m_bus->markMessage(conversationId, messageId);
}

void AppState::onHistoryChanged() {
    if (m_disposed) {
        return;
    }
    // Reads and clears the flag in one step, so one message signal accounts for one whole-history
    // signal. The next one without a message before it is treated as a reload.
    if (std::exchange(m_historyChangeFollowsMessage, false)) {
        emit changed(); // the message itself is on the bus
        return;
    }
    // Loaded or replaced as a whole.
    m_runningStatus.clear();
    m_bus->markAllMessages();
    // During the start-up the history is loaded before this flag is set, and the start-up then
    // awaits a tally of its own. Starting one here as well would count the same history twice.
    if (m_historyReady) {
        tallyHistory(false); // not awaited: the counts follow the marks until it is in
    }
    emit changed();
}

UserProfile AppState::defaultProfile() const {
    return m_profiles->defaultProfile();
}

QString AppState::linkIdForPeerId(const QString& peerId) {
    return ProfileStore::linkIdForPeerId(peerId);
}

QString AppState::initialsForName(const QString& name) {
    return ProfileStore::initialsForName(name);
}

QString AppState::normalizedLanguageCode(const QString& code) {
    // The leading :: picks the free function of the same name; without it the method would call
    // itself without end.
    return ::normalizedLanguageCode(code);
}

QCoro::Task<void> AppState::persistIdentityIfNeeded() {
    // Small and synchronous: both calls write the same ids, each one atomically.
    const IdentityStore store(m_dataFolder);
    // A QCoro task begins to run when it is called and this one has no wait, so the ids are
    // written by the time the constructor's call returns, although its task is dropped.
    store.persistIfNeeded(m_localPeerId, m_localStableDeviceId, m_clock.wallMicros());
    co_return;
}

QCoro::Task<bool> AppState::repairStaleLocalPaths() {
    // The history holds this callback from before m_localFiles exists, hence the test for null.
    if (m_disposed || !m_localFiles) {
        co_return false;
    }
    const auto alive = m_alive.token();
    QCoro::Task<bool> repairing = m_localFiles->repairStaleLocalPaths();
    const bool repaired = co_await repairing;
    // If the state ended during the repair, the sweep is skipped but the repair's result is still
    // reported. At the end, true means that either step changed something.
    if (!alive || m_disposed || !m_transfers) {
        co_return repaired;
    }
    QCoro::Task<bool> sweeping = m_transfers->incoming().sweepRejectedFiles();
    const bool swept = co_await sweeping;
    co_return repaired || swept;
}

QCoro::Task<void> AppState::loadSettings() {
    const auto alive = m_alive.token();
    const bool loaded = co_await m_settings->load();
    if (!alive) {
        co_return;
    }
    // Read or missing, the file now holds the receive folders kept from earlier runs.
    m_receiveFolders->settingsLoaded();
    if (!loaded) {
        co_return; // missing or unusable: the defaults stay, the next save replaces the file
    }
    TransferDebugLog::setDiagnosticsEnabled(transferDiagnosticsEnabled());
    notifyListeners(StateChange::settings);
}

QCoro::Task<void> AppState::loadProfile() {
    const auto alive = m_alive.token();
    const bool loaded = co_await m_profiles->load();
    if (!alive || !loaded) {
        co_return; // the default profile stays; nothing is sent
    }
    applyProfileToServices();
    notifyListeners(StateChange::profile);
}

void AppState::applyProfileToServices() {
    if (m_connectionService) {
        m_connectionService->updateProfile(profile().name, localAvatarAsset(), profile().avatarImageBase64);
    }
    if (m_discoveryService) {
        m_discoveryService->updateProfile(profile().name, localAvatarAsset(), profile().avatarImageBase64,
                                          profile().linkId);
    }
}

// Starts the loading once, however often a first frame is reported. The flag is set before the
// call because the coroutine runs on the spot until its first wait. Its task is not kept; it goes
// on without it.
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
    // Both are started before either is awaited, so neither file waits for the other. The separate
    // try blocks keep a failure in the settings from skipping the wait for the profile.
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
    // The link port and discovery do not wait for the history, however long it is: peers and
    // probes are answered while it loads, and what they bring waits for it (m_earlyEvents).
    // The probe sweep runs only while the user has scanning switched on.
    if (m_discoveryService) {
        m_discoveryService->setActiveScanning(false);
    }
    startServices();
    try {
        auto historyStep = m_options.loadMessages ? m_options.loadMessages() : m_history->load();
        co_await historyStep;
    } catch (const std::exception&) {
    }
    if (!alive) {
        co_return;
    }
    // Peers' events wait for the counts (their budgets and ids); the loop does not.
    auto tallying = tallyHistory(true);
    co_await tallying;
    if (!alive) {
        co_return;
    }
    gatherKnownIds(); // not awaited: until it is in, a text asks as before
    if (m_folderTransfers) {
        m_folderTransfers->sweepStaging(); // not awaited: it runs on a worker and changes no message
    }
    // Without a list of names nothing is swept, because every kept text would then look unused and
    // be removed.
    if (auto named = m_history->takeKeptTextNames()) {
        m_longTexts->sweep(std::move(*named)); // not awaited either: it removes only files no message names
    }
    // The timer belongs to this state and is dropped when the state is deleted. The test inside
    // covers the time after a dispose but before the deletion, when the timer can still fire.
    QTimer::singleShot(m_options.storageRefreshDelayMs, this, [this]() {
        if (!m_disposed && m_options.refreshStorageStats) {
            m_options.refreshStorageStats();
        }
    });
    // Set before the timers start and before open(), because the events that open() lets through
    // can change the history, and onHistoryChanged() and startDiscovery() act on this flag.
    m_historyReady = true;
    startTimers();
    m_earlyEvents->open();
    notifyListeners(kEveryStateChange);
    emit startupFinished();
}

// Counts the whole history: in place when it is short, otherwise on a worker over a copy. The
// generation taken at the start lets adoptTally() refuse a result that a later whole change or
// tally has overtaken. With received folders a refused result is counted again; without them the
// method gives up.
QCoro::Task<void> AppState::tallyHistory(bool withReceivedFolders) {
    const auto alive = m_alive.token();
    struct Tallied {
        MessageCounts::HistoryTally counts;
        QStringList receivedFolders;
    };
    for (;;) {
        // Earlier marks are settled first, so they belong to the state being copied and `since`
        // names only what changed afterwards.
        m_counts->settle(*m_bus);
        const std::uint64_t generation = m_counts->beginTally();
        // Read here on the loop, so the worker needs nothing from m_receiveFolders. An empty home
        // makes the worker skip the paths.
        const QString home = withReceivedFolders ? m_receiveFolders->userHome() : QString();
        // Below this size there is no wait between beginTally() and adoptTally(), so no change can
        // come between them and the result needs no check for having been overtaken.
        if (m_history->data().messageCount() < kTallyOnLoopBelow) {
            MessageCounts::HistoryTally tally = MessageCounts::tallyOfHistory(m_history->data().messages);
            m_counts->adoptTally(generation, tally);
            if (withReceivedFolders) {
                QStringList paths;
                for (const QString& id : m_history->data().messages.keys()) {
                    appendReceivedFilePaths(*m_history->data().messages.find(id), paths);
                }
                m_receiveFolders->rememberReceivedFiles(paths);
                m_receivedFoldersKnown = true;
            }
            notifyListeners(StateChange::counts);
            co_return;
        }
        // The copy shares the lists' chunks; a change meanwhile copies only the chunk it touches.
        // Handed over in a pointer: a result kept in the future would share the counts' tables,
        // and the first change after would copy them on the loop.
        QFuture<std::shared_ptr<Tallied>> tallying =
            QtConcurrent::run([lists = m_history->data().messages, home, withReceivedFolders]() {
                auto out = std::make_shared<Tallied>(Tallied{MessageCounts::tallyOfHistory(lists), {}});
                if (withReceivedFolders && !home.isEmpty()) {
                    QStringList paths;
                    for (const QString& id : lists.keys()) {
                        appendReceivedFilePaths(*lists.find(id), paths);
                    }
                    out->receivedFolders = ReceiveFolders::ownFoldersOf(home, paths);
                }
                return out;
            });
        Tallied tallied = std::move(*co_await tallying);
        if (!alive || m_disposed) {
            co_return;
        }
        // Settled again because messages may have changed while the worker ran. adoptTally() then
        // returns those changes in `since`, or no value when the result came too late.
        m_counts->settle(*m_bus);
        const std::optional<ChangeBus::Marks> since = m_counts->adoptTally(generation, tallied.counts);
        if (since) {
            (void)QtConcurrent::run([before = std::move(tallied.counts)]() {}); // dropped off the loop
        }
        if (!since) {
            if (!withReceivedFolders) {
                co_return; // a later whole change or tally brings the counts
            }
            // Only the start-up asks for the received folders, and it goes on to open the held
            // peer events, which need the counts. It therefore tries again with a fresh copy and
            // does not go on without them.
            continue;
        }
        if (!withReceivedFolders) {
            notifyListeners(StateChange::counts);
            co_return;
        }
        // What was stored since the copy, on top.
        QStringList paths;
        for (auto it = since->messages.cbegin(); it != since->messages.cend(); ++it) {
            for (const QString& messageId : it.value()) {
                // A message stored and removed again since the copy is not found and adds no path.
                if (const TransferMessage* message = recentMessage(m_history->messagesFor(it.key()), messageId)) {
                    paths.append(ContactBook::receivedFilePaths(*message));
                }
            }
        }
        // The worker has already reduced its paths to folders, so they go in as folders. The later
        // ones are few and are handed over as paths.
        m_receiveFolders->rememberOwnFolders(tallied.receivedFolders);
        m_receiveFolders->rememberReceivedFiles(paths);
        // Conversations replaced or moved whole meanwhile are walked on a worker too (copies that
        // share the lists' chunks), not awaited: until that walk is in, files that leave are still
        // remembered as they leave.
        QList<MessageList> replaced;
        for (const QString& id : since->conversations) {
            // A conversation moved away or deleted since the copy has no list any more and needs
            // no walk.
            if (const MessageList* list = m_history->messagesFor(id)) {
                replaced.append(*list);
            }
        }
        // Only when no list is left to walk is the knowledge complete. Setting the flag too early
        // would stop receivedFilesLeaving from noting files of conversations that have not been
        // walked yet.
        if (replaced.isEmpty()) {
            m_receivedFoldersKnown = true;
        } else {
            rememberReceivedFoldersOf(std::move(replaced));
        }
        notifyListeners(StateChange::counts);
        co_return;
    }
}

// Finishes what tallyHistory() left over. The home folder is read while the lambda is built, still
// on the loop, so the worker sees only its own copies.
QCoro::Task<void> AppState::rememberReceivedFoldersOf(QList<MessageList> lists) {
    const auto alive = m_alive.token();
    QFuture<QStringList> walking =
        QtConcurrent::run([lists = std::move(lists), home = m_receiveFolders->userHome()]() {
            QStringList received;
            for (const MessageList& list : lists) {
                appendReceivedFilePaths(list, received);
            }
            return ReceiveFolders::ownFoldersOf(home, received);
        });
    const QStringList folders = co_await walking;
    if (!alive || m_disposed) {
        co_return;
    }
    m_receiveFolders->rememberOwnFolders(folders);
    // Set after the folders are recorded, so there is no gap in which a file could leave the
    // history unnoted. If the state ends first, the flag stays unset.
    m_receivedFoldersKnown = true;
}

// Collects the message ids of long conversations on a worker; lists shorter than
// kGatherIdsOffLoopAt are left out. It runs after the start-up's tally and after each join of two
// conversations.
QCoro::Task<void> AppState::gatherKnownIds() {
    const auto alive = m_alive.token();
    QList<std::pair<QString, MessageList>> lists; // copies share the lists' chunks
    for (const QString& id : m_history->data().messages.keys()) {
        const MessageList& list = *m_history->data().messages.find(id);
        if (list.size() >= MessageCounts::kGatherIdsOffLoopAt) {
            lists.append({id, list});
        }
    }
    if (lists.isEmpty()) {
        co_return;
    }
    QFuture<QList<QSet<QString>>> gathering = QtConcurrent::run([lists]() {
        QList<QSet<QString>> ids;
        for (const auto& entry : lists) {
            ids.append(MessageCounts::idsOf(entry.second));
        }
        return ids;
    });
    QList<QSet<QString>> gathered = co_await gathering;
    if (!alive || m_disposed) {
        co_return;
    }
    m_counts->settle(*m_bus);
    for (qsizetype i = 0; i < lists.size() && i < gathered.size(); ++i) {
        // Each set goes back together with the list it was taken from, which is why the worker got
        // a copy of `lists` and not the lists themselves. The sets are in the order of the lists,
        // so one index serves both.
        m_counts->adoptIds(lists.at(i).first, lists.at(i).second, std::move(gathered[i]));
    }
}

// setScanning() calls this each time scanning is switched on, so it runs repeatedly: startTimers()
// leaves existing timers alone, and the services must accept another start().
QCoro::Task<void> AppState::startDiscovery() {
    if (m_disposed) {
        co_return;
    }
    // Before the history is ready the start-up starts the timers (they walk the conversations).
    if (m_historyReady) {
        startTimers();
    }
    auto services = startServices();
    co_await services;
}

void AppState::startTimers() {
    if (m_disposed) {
        return;
    }
    // The pointer also serves as the mark that the timer exists, so a repeated call neither adds a
    // second timer nor restarts the interval of the running one. The keepalive timer below works
    // in the same way.
    if (!m_autoConnectTimer) {
        m_autoConnectTimer = new QTimer(this);
        m_autoConnectTimer->setInterval(m_options.autoConnectIntervalMs);
        connect(m_autoConnectTimer, &QTimer::timeout, this, [this]() {
            if (m_disposed) {
                return;
            }
            // An injected hook replaces the links' own work and does not add to it; the same holds
            // for the connection check below.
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
}

// Starts the link and then discovery, and reports one joint result: a failure of either gives the
// failed state, even if the other is running. The token is checked after each wait, since a
// dispose may have ended the services.
QCoro::Task<void> AppState::startServices() {
    const auto alive = m_alive.token();
    if (!alive) {
        co_return;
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
    m_lanServicesState = failed ? LanServicesState::failed : LanServicesState::running;
    if (failed) {
        // Put back to off so that the user can try again: setScanning(true) returns early while
        // the flag is already true.
        m_isScanning = false;
        notifyListeners(StateChange::peers);
        co_return;
    }
    // Not awaited; the analytics backend is never initialised here, so nothing leaves the device.
    AnalyticsService::_log(AnalyticsService::kServicesStartedEvent);
    // Marks the bus directly, without notifyListeners(), so changed() is not emitted here;
    // servicesStarted() is sent in its place.
    m_bus->mark(StateChange::peers);
    emit servicesStarted();
}

void AppState::setScanning(bool value) {
    if (m_disposed || value == m_isScanning) {
        return;
    }
    // Set before the services are called, because startDiscovery() runs on the spot until its
    // first wait and the isScanning callbacks read this flag.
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
    notifyListeners(StateChange::peers | StateChange::contacts);
}

// Takes the number of running transfers from the counts, so no conversation has to be searched.
// Marks are settled first; otherwise a transfer that has just started or ended would be missed.
bool AppState::hasActiveFileTransfer() const {
    m_counts->settle(*m_bus);
    return m_counts->running() > 0;
}

// Leaving the foreground lets the screen turn off even while a transfer runs. Coming back asks the
// counts again, so a transfer that ended meanwhile does not keep the screen on. Hidden and
// detached leave the last setting in place.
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

// Sends the value on every call and does not remember the last one, so the host may be told the
// same value several times in a row.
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
        m_earlyEvents->takeEvent(event);
    }
}

void AppState::handlePeerList(const QList<DiscoveredPeer>& peers) {
    if (!m_disposed) {
        m_earlyEvents->takePeers(peers);
    }
}

// An upload is recorded as a message, whose own mark follows later through uploadRecorded. Other
// notices announce the session itself as changed.
void AppState::handleWebTransferNotice(const WebTransferNotice& notice) {
    if (!m_disposed && notice.upload) {
        m_localFiles->webTransfer().recordUpload(*notice.upload); // not awaited: it notifies when saved
    }
    if (m_disposed || notice.upload) {
        return; // an upload is always followed by a session change, which notifies
    }
    notifyListeners(StateChange::webTransfer);
}

// Files on this device: forwarders to LocalFiles.
const StorageSnapshot& AppState::storageSnapshot() const {
    return m_localFiles->storageSnapshot();
}

QCoro::Task<void> AppState::refreshStorageStats() {
    return m_localFiles->refreshStorageStats();
}

QCoro::Task<void> AppState::clearCache() {
    return m_localFiles->clearCache();
}

QCoro::Task<std::optional<QString>> AppState::resolveReadableLocalPathForPreview(TransferMessage message,
                                                                                 int attachmentIndex) {
    return m_localFiles->resolveReadableLocalPathForPreview(std::move(message), attachmentIndex);
}

QCoro::Task<bool> AppState::openMessageFile(TransferMessage message) {
    return m_localFiles->openMessageFile(std::move(message));
}

QCoro::Task<bool> AppState::revealMessageFile(TransferMessage message) {
    return m_localFiles->revealMessageFile(std::move(message));
}

QCoro::Task<bool> AppState::openStorageLocation() {
    return m_localFiles->openStorageLocation();
}

QString AppState::savedLocationLabelFor(const TransferMessage& message) const {
    return m_localFiles->savedLocationLabelFor(message);
}

QCoro::Task<bool> AppState::saveImageToPhotos(TransferMessage message) {
    return m_localFiles->previews().saveImageToPhotos(std::move(message));
}

bool AppState::autoConnectTimerRunning() const {
    // Before the timers are first started and after a dispose the pointer is null, which reads as
    // not running.
    return m_autoConnectTimer && m_autoConnectTimer->isActive();
}

bool AppState::keepaliveTimerRunning() const {
    return m_keepaliveTimer && m_keepaliveTimer->isActive();
}

void AppState::dispose() {
    if (m_disposed) {
        return;
    }
    // Set before anything is taken down, so callbacks set off by the steps below find it and
    // return. Stopping the bus and clearing the token next ends the announcements and makes
    // waiting coroutines leave at their next check, before the components they use are disposed
    // of.
    m_disposed = true;
    m_bus->stop();
    m_alive.clear();
    m_earlyEvents->close();
    m_links->dispose();
    m_contacts->dispose();
    m_transfers->dispose();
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
    // Cancelled before the services are disposed of, so events from their shutdown do not reach
    // this state. The web session, for one, reports a change when it stops.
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
    // What was asked to be saved reaches the disk before the state goes.
    m_settings->finishWrites();
    m_profiles->finishWrites();
    // Comes after the contacts and transfers have been disposed of, so anything they still asked
    // the history to save is written too.
    m_history->finishWrites();
}

// Takes over the state and deletes it, at once or later, so the caller must not use the pointer
// afterwards. dispose() runs first in both cases; null is accepted and ignored.
void AppState::release(AppState* state) {
    if (!state) {
        return;
    }
    state->dispose();
    // Nothing waits on the state any more, so it can go immediately. Otherwise the count is looked
    // at again every kReleasePollMs: a step that ends between the second and third look has the
    // state deleted at the third.
    if (state->pendingSteps() == 0) {
        delete state;
        return;
    }
    // A step still waits on a service this state owns: keep everything until it has returned.
    QTimer::singleShot(kReleasePollMs, state, [state]() {
        if (state->pendingSteps() == 0) {
            // Deleted later and not on the spot, because this lambda runs from a timer whose
            // context is the state itself.
            state->deleteLater();
        } else {
            // Nothing runs between the test above and the one in release(), so this call can only
            // schedule the next look and cannot delete the state under the running lambda.
            release(state);
        }
    });
}
