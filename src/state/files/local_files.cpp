/*
 * Builds the parts that work on message files and connects them, then hands the public calls on to
 * them. Requests to open or reveal go to m_files, which works through the resolver, the launcher
 * and the archives; storage figures and the cache belong to m_storage. The parts hold plain
 * pointers to one another, so the constructor's order and the destructor's reverse order must be
 * kept together. Changes are reported outwards through the optional notify callback, with flags
 * that tell what changed. History, messenger and receive folders may each be null, and the code
 * then falls back to empty paths, an empty pick or a null pointer handed on.
 */
#include "state/files/local_files.h"

#include "services/host_channels/file_actions_service.h"
#include "services/host_channels/file_selection_service.h"
#include "state/files/file_launcher.h"
#include "state/files/history_file_messages.h"
#include "state/files/legacy_folder_archives.h"
#include "state/files/managed_folders.h"
#include "state/files/media_previews.h"
#include "state/files/message_files.h"
#include "state/files/payload_restore.h"
#include "state/files/readable_file_resolver.h"
#include "state/files/stale_path_repair.h"
#include "state/history/message_history_port.h"
#include "state/settings/receive_folders.h"
#include "state/web/web_transfer_glue.h"

namespace {

// A coroutine of its own, not a capturing lambda: a lambda's captures end with the lambda.
QCoro::Task<QList<SelectedTransferFile>> pickAnyFiles(BinaryMessenger* messenger) {
    // The picker lives in this coroutine's frame, so it stays alive until the awaited pick has
    // ended.
    const FileSelectionService picker(*messenger);
    QCoro::Task<QList<SelectedTransferFile>> picking = picker.pickFiles(FileSelectionKind::file);
    co_return co_await picking;
}

// Gives the same task type as pickAnyFiles, so the fallback below can choose between the two in
// one expression.
QCoro::Task<QList<SelectedTransferFile>> pickNothing() {
    co_return QList<SelectedTransferFile>();
}

} // namespace

// The pointers in the options are borrowed and never deleted here, so what they point to must
// outlive this object.
LocalFiles::LocalFiles(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    // Without a messenger m_fileActions stays null, and the launcher, the previews and the storage
    // figures are given that null.
    if (m_options.messenger)
        m_fileActions = std::make_unique<FileActionsService>(*m_options.messenger);
    if (m_options.history) {
        // A change to stored file messages may also change the space they use, so both flags are
        // raised in one notification.
        m_messages = std::make_unique<HistoryFileMessages>(*m_options.history, [this]() {
            if (m_options.notify)
                m_options.notify(StateChange::files | StateChange::storage);
        }, m_options.payloadBytes);
    }
    // The lambdas below copy this pointer and ask it on each call, so they see the receive folder
    // as it is then, not as it was at construction.
    const ReceiveFolders* folders = m_options.folders;
    m_launcher = std::make_unique<FileLauncher>(
        FileLauncher::Options{.fileActions = m_fileActions.get(), .commonReceiveFolder = [folders]() {
                                  return folders ? folders->receivedFilesDirectory() : QString();
                              }});

    // Previews and resolver need each other. The previews come first because the resolver takes
    // their address; their callback reads m_resolver only when it is called, so no thumbnail may
    // be requested before the resolver is made below.
    m_previews = new MediaPreviews({.dataFolder = m_options.dataFolder,
                                    .fileActions = m_fileActions.get(),
                                    .readablePath =
                                        [this](TransferMessage message, int attachmentIndex) {
                                            return m_resolver->resolveReadableLocalPath(std::move(message), true,
                                                                                        attachmentIndex);
                                        }},
                                   this);
    m_resolver = std::make_unique<ReadableFileResolver>(
        ReadableFileResolver::Options{.messages = m_messages.get(),
                                      .managed = m_options.managed,
                                      .previews = m_previews,
                                      .searchFolders = [this](TransferKind kind) { return searchFolders(kind); }});

    // The previews folder is passed as a finished string, so m_previews must exist by now.
    m_repair = std::make_unique<StalePathRepair>(StalePathRepair::Options{.history = m_options.history,
                                                                          .resolver = m_resolver.get(),
                                                                          .managed = m_options.managed,
                                                                          .previewsFolder = m_previews->previewsFolder(),
                                                                          .maxLookups = StalePathRepair::kMaxLookups});

    m_storage = new StorageFigures({.messages = m_messages.get(),
                                    .transfers = m_options.transfers,
                                    .fileActions = m_fileActions.get(),
                                    .folders =
                                        [this]() {
                                            // Asked again on each call, so changed folders are
                                            // picked up. Without ReceiveFolders only the data
                                            // folder is named and the other three stay empty.
                                            const ReceiveFolders* f = m_options.folders;
                                            if (!f)
                                                return StorageFolders{.appData = m_options.dataFolder,
                                                                      .commonReceive = QString(),
                                                                      .imageImport = QString(),
                                                                      .videoImport = QString()};
                                            return StorageFolders{.appData = m_options.dataFolder,
                                                                  .commonReceive = f->receivedFilesDirectory(),
                                                                  .imageImport = f->imageImportDirectory(),
                                                                  .videoImport = f->videoImportDirectory()};
                                        },
                                    .tempFolder = m_options.tempFolder},
                                   this);
    // With this object as context, the connection ends when either side is destroyed.
    connect(m_storage, &StorageFigures::changed, this, [this]() {
        if (m_options.notify)
            m_options.notify(StateChange::storage);
    });

    // The destination and the fallback name are functions too, so the folder and the language are
    // those of the moment they are called. Both give an empty string when their source is not set.
    m_archives = std::make_unique<LegacyFolderArchives>(LegacyFolderArchives::Options{
        .messages = m_messages.get(),
        .managed = m_options.managed,
        .destination = [folders]() { return folders ? folders->receivedFilesDirectory() : QString(); },
        .fallbackFolderName =
            [this]() { return m_options.text ? m_options.text(QStringLiteral("folder")) : QString(); },
        .storageChanged = [this]() { m_storage->refresh(); }});
    // Borrows three parts made above, which is why it is built after them and reset before the
    // archives and the resolver.
    m_files = std::make_unique<MessageFiles>(MessageFiles::Options{
        .resolver = m_resolver.get(), .launcher = m_launcher.get(), .archives = m_archives.get()});

    // A picker from the options wins. Otherwise the host's picker is used, and without a messenger
    // the pick ends at once with an empty list, as if nothing had been chosen.
    auto pickFiles = m_options.pickFiles;
    if (!pickFiles) {
        BinaryMessenger* messenger = m_options.messenger;
        pickFiles = [messenger]() { return messenger ? pickAnyFiles(messenger) : pickNothing(); };
    }
    // Takes the launcher's address and calls m_storage through a lambda, so both must exist before
    // it and it is the first to be deleted.
    m_webTransfer = new WebTransferGlue(
        {.session = m_options.webTransfer,
         .history = m_options.history,
         .launcher = m_launcher.get(),
         .dataFolder = m_options.dataFolder,
         .fileReceiveFolder =
             [folders]() { return folders ? folders->receivedFilesDirectoryForKind(TransferKind::file) : QString(); },
         .pickFiles = std::move(pickFiles),
         .refreshStorage = [this]() { return m_storage->refresh(); },
         .notify =
             [this]() {
                 if (m_options.notify)
                     m_options.notify(StateChange::webTransfer);
             }},
        this);
}

LocalFiles::~LocalFiles() {
    // The components that wait on each other go before the ones they wait on.
    delete m_webTransfer;
    // The launcher, the message access and the host service are not reset here. They are destroyed
    // after this body in reverse order of declaration, the host service last, when nothing made
    // from it is left.
    m_files.reset();
    m_repair.reset();
    m_restore.reset();
    m_archives.reset();
    // Deleting a QObject child by hand also takes it off its parent's list, so the QObject
    // destructor does not delete it a second time.
    delete m_storage;
    // The resolver holds a plain pointer to the previews, so it must go before them.
    m_resolver.reset();
    delete m_previews;
}

// Called by the resolver for each search, so folder changes count at once. Only receiveForKind
// depends on the kind; both import folders are filled in whatever it is. Without ReceiveFolders
// the documents folder is the one place left to search.
LocalFileLocator::SearchFolders LocalFiles::searchFolders(TransferKind kind) const {
    const ReceiveFolders* f = m_options.folders;
    if (!f)
        return {.receiveForKind = QString(),
                .imageImport = QString(),
                .videoImport = QString(),
                .documents = LocalFileLocator::documentsFolder()};
    return {.receiveForKind = f->receivedFilesDirectoryForKind(kind),
            .imageImport = f->imageImportDirectory(),
            .videoImport = f->videoImportDirectory(),
            .documents = LocalFileLocator::documentsFolder()};
}

const StorageSnapshot& LocalFiles::storageSnapshot() const {
    return m_storage->snapshot();
}

// Not a coroutine itself: the caller gets the task of m_storage directly and awaits that.
QCoro::Task<void> LocalFiles::refreshStorageStats() {
    return m_storage->refresh();
}

void LocalFiles::refreshStorageAfterChange() {
    m_storage->refreshAfterChange();
}

QCoro::Task<void> LocalFiles::clearCache() {
    return m_storage->clearCache();
}

// The message comes by value, so the caller may change or drop its own while the search is still
// waiting.
QCoro::Task<std::optional<QString>> LocalFiles::resolveReadableLocalPathForPreview(TransferMessage message,
                                                                                   int attachmentIndex) {
    return m_resolver->resolveForPreview(std::move(message), attachmentIndex);
}

QCoro::Task<bool> LocalFiles::openMessageFile(TransferMessage message) {
    return m_files->openMessageFile(std::move(message));
}

QCoro::Task<bool> LocalFiles::revealMessageFile(TransferMessage message) {
    return m_files->revealMessageFile(std::move(message));
}

QCoro::Task<bool> LocalFiles::openStorageLocation() {
    return m_launcher->openStorageLocation();
}

QCoro::Task<bool> LocalFiles::repairStaleLocalPaths() {
    return m_repair->run();
}

// Collects texts, folders and import choices afresh on each call, so a switch of language or
// profile shows in the next label.
QString LocalFiles::savedLocationLabelFor(const TransferMessage& message) const {
    // Without a text source the key itself is shown: "notSaved" gives the label text "notSaved"
    // rather than an empty one.
    const auto text = [this](const char* key) {
        return m_options.text ? m_options.text(QString::fromLatin1(key)) : QString::fromLatin1(key);
    };
    const SavedLocationLabel::Texts texts{.localOriginalLocation = text("localOriginalLocation"),
                                          .saveAfterReceive = text("saveAfterReceive"),
                                          .notSaved = text("notSaved"),
                                          .systemPhotos = text("systemPhotos"),
                                          .systemVideoLibrary = text("systemVideoLibrary")};
    const ReceiveFolders* f = m_options.folders;
    // The pair is images first, videos second. Without the callback both count as switched off.
    const auto [images, videos] = m_options.autoImport ? m_options.autoImport() : std::pair<bool, bool>{false, false};
    SavedLocationLabel::Settings settings{
        .receiveFolderLabel =
            [f](TransferKind kind) {
                // Labels are kept per save category, so the kind is translated first. The lambda
                // holds a copy of the pointer and nothing of this function's frame.
                return f ? f->receivedFilesLocationLabelForCategory(saveCategoryForKind(kind)) : QString();
            },
        .autoImportImages = images,
        .autoImportVideos = videos,
        .imageImportFolder = f ? f->imageImportDirectory() : QString(),
        .videoImportFolder = f ? f->videoImportDirectory() : QString()};
    return SavedLocationLabel::labelFor(message, texts, settings);
}
