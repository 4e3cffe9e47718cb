#pragma once

#include <QString>
#include <functional>

#include "models/transfer_kind.h"
#include "models/transfer_message.h"

// The line that tells where a message's file is saved.
struct SavedLocationLabel {
    // Texts in the current language.
    struct Texts {
        QString localOriginalLocation;
        QString saveAfterReceive; // holds "{location}"
        QString notSaved;
        QString systemPhotos;
        QString systemVideoLibrary;
    };
    // The settings it follows: the receive-folder label of a kind's category and the import choices.
    struct Settings {
        std::function<QString(TransferKind)> receiveFolderLabel;
        bool autoImportImages = false;
        bool autoImportVideos = false;
        QString imageImportFolder;
        QString videoImportFolder;
    };

    static QString labelFor(const TransferMessage& message, const Texts& texts, const Settings& settings);
};
