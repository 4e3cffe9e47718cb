#pragma once

#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "state/files/storage_figures.h"

class AppState;
class AppTexts;

// What the history and settings pages need of the state beyond its own members: the storage
// figures, clearing the cache, opening a record's file and the saved-location line. One place, so
// tests hand in fakes and the state's own forwarders replace these defaults in one edit.
struct DesktopStateAccess {
    std::function<StorageSnapshot()> storageSnapshot;
    std::function<QCoro::Task<void>()> clearCache;
    std::function<QCoro::Task<bool>(TransferMessage)> openMessageFile;
    std::function<QString(const TransferMessage&)> savedLocationLabelFor;

    // The defaults over `state`; `texts` gives the saved-location words in the current language.
    static DesktopStateAccess forState(AppState& state, const AppTexts& texts);
};
