#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"
#include "models/file_selection_kind.h"
#include "models/selected_transfer_file.h"

class BinaryMessenger;

// The host's file and folder pickers on "ondalix/file_selection". A host that does not serve a
// pick gives an empty result; any other error reply is thrown to the caller as HostChannelError
// (the host answers a dialog that cannot open with "file_selection_failed").
class FileSelectionService final {
public:
    static inline const std::string kChannelName = "ondalix/file_selection";
    // Sizes are kept below this so every later sum of them stays in range.
    static constexpr std::int64_t kMaxEntryBytes = std::int64_t{1} << 62;

    explicit FileSelectionService(BinaryMessenger& messenger);

    // The chosen files in the dialog's order; empty when cancelled or not served.
    QCoro::Task<QList<SelectedTransferFile>> pickFiles(FileSelectionKind kind) const;
    // The first chosen file; none when cancelled or not served.
    QCoro::Task<std::optional<SelectedTransferFile>> pick(FileSelectionKind kind) const;
    // A folder; a host without this method is asked for pick(directory) instead.
    QCoro::Task<std::optional<SelectedTransferFile>> pickReceiveDirectory(std::optional<QString> initialPath = {}) const;

    // One entry map of a reply: "path" and "name" texts (an empty path is accepted) and a number
    // "bytes"; anything else gives none.
    static std::optional<SelectedTransferFile> _selectedFileFromValue(const EncodableValue& value);
    // An integer as it is, another number rounded; negatives made 0. None when not a number.
    static std::optional<std::int64_t> _readBytes(const EncodableValue& value);

private:
    static QCoro::Task<QList<SelectedTransferFile>> pickFilesOn(MethodChannel channel, FileSelectionKind kind);
    static QCoro::Task<std::optional<SelectedTransferFile>> pickOn(MethodChannel channel, FileSelectionKind kind);
    static QCoro::Task<std::optional<SelectedTransferFile>> pickReceiveDirectoryOn(MethodChannel channel,
                                                                                   std::optional<QString> initialPath);

    MethodChannel m_channel;
};
