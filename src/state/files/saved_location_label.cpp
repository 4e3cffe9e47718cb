/*
 * Picks one text by testing the facts in order: direction, status, stored path, import choices,
 * then the receive folder. The first match returns, so moving a check changes the result.
 */
#include "state/files/saved_location_label.h"

QString SavedLocationLabel::labelFor(const TransferMessage& message, const Texts& texts, const Settings& settings) {
    // An unset callback gives an empty label, and the pending text then only loses its
    // placeholder.
    const auto folderLabel = [&]() {
        return settings.receiveFolderLabel ? settings.receiveFolderLabel(message.kind) : QString();
    };
    if (message.direction == TransferDirection::outgoing)
        return texts.localOriginalLocation;
    if (message.status == TransferStatus::pending) {
        return QString(texts.saveAfterReceive).replace(QLatin1String("{location}"), folderLabel());
    }
    if (message.status == TransferStatus::failed || message.status == TransferStatus::rejected)
        return texts.notSaved;
    // Tested before the import choices: a file already in the photo library is named by where it
    // lies, whatever those say.
    if (message.localPath && message.localPath->startsWith(QLatin1String("photos://"))) {
        return message.kind == TransferKind::video ? texts.systemVideoLibrary : texts.systemPhotos;
    }
    if (message.kind == TransferKind::image && settings.autoImportImages)
        return settings.imageImportFolder;
    if (message.kind == TransferKind::video && settings.autoImportVideos)
        return settings.videoImportFolder;
    return folderLabel();
}
