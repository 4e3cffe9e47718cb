#include "app/desktop/desktop_state_access.h"

#include "app/localization/app_texts.h"
#include "state/app_state.h"
#include "state/files/saved_location_label.h"
#include "state/settings/receive_folders.h"

namespace {

QCoro::Task<void> nothingToClear() {
    co_return;
}

// No opener is wired into the state yet: nothing is opened, and the caller says so.
QCoro::Task<bool> notOpened(TransferMessage) {
    co_return false;
}

} // namespace

DesktopStateAccess DesktopStateAccess::forState(AppState& state, const AppTexts& texts) {
    DesktopStateAccess access;
    access.storageSnapshot = []() { return StorageSnapshot{}; };
    access.clearCache = []() { return nothingToClear(); };
    access.openMessageFile = [](TransferMessage message) { return notOpened(std::move(message)); };
    access.savedLocationLabelFor = [&state, &texts](const TransferMessage& message) {
        SavedLocationLabel::Texts words;
        words.localOriginalLocation = texts.t(QStringLiteral("localOriginalLocation"));
        words.saveAfterReceive = texts.t(QStringLiteral("saveAfterReceive"));
        words.notSaved = texts.t(QStringLiteral("notSaved"));
        words.systemPhotos = texts.t(QStringLiteral("systemPhotos"));
        words.systemVideoLibrary = texts.t(QStringLiteral("systemVideoLibrary"));
        SavedLocationLabel::Settings settings;
        const ReceiveFolders& folders = state.receiveFolders();
        settings.receiveFolderLabel = [&folders](TransferKind kind) {
            return folders.receivedFilesDirectoryForKind(kind);
        };
        settings.autoImportImages = state.profile().autoImportImages;
        settings.autoImportVideos = state.profile().autoImportVideos;
        settings.imageImportFolder = folders.imageImportDirectory();
        settings.videoImportFolder = folders.videoImportDirectory();
        return SavedLocationLabel::labelFor(message, words, settings);
    };
    return access;
}
