#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/method_channel.h"

class BinaryMessenger;
class PickerStartFolder;

// The host side of "ondalix/file_selection": the file and folder pickers. "pick" {"kind"} opens
// the folder dialog for "directory", else the multi-file dialog with the kind's type filter;
// "pickReceiveDirectory" {"initialPath"} opens the folder dialog. The reply is sent once the
// dialog closes: no value when cancelled, one entry map for a folder, a list of entry maps for
// files, or the error "file_selection_failed" when no dialog could be opened.
class FileSelectionChannel final {
public:
    static inline const std::string kChannelName = "ondalix/file_selection";
    static inline const std::string kFailedCode = "file_selection_failed";

    // What one dialog is asked to show.
    struct Request {
        bool folder = false;        // a folder dialog; otherwise files
        bool multiple = false;      // several files may be chosen
        QString filterName;         // empty: every file is listed
        QStringList filterPatterns; // "*.jpg" and "*.JPG" alike
        QString startFolder;        // empty, or an existing folder to start in
    };
    // The chosen paths (empty when cancelled), or none when no dialog could be shown after all.
    using Done = std::function<void(std::optional<QStringList> chosen)>;
    // Opens a dialog and calls `done` once. Answers false when no dialog can be opened; `done`
    // is then never called.
    using Dialog = std::function<bool(const Request& request, Done done)>;

    // The toolkit's QFileDialog, window-modal on `owner`, opened with open() so the loop keeps
    // running; it starts in `startFolder`'s choice and tells it where the pick came from. In a
    // phone shell's session it is laid out to fit the screen.
    static Dialog widgetDialog(QWidget* owner, std::shared_ptr<PickerStartFolder> startFolder);

    // Serves the channel on the messenger's host end for as long as the messenger lives.
    static void registerOn(BinaryMessenger& messenger, Dialog dialog);

    static void handleCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result,
                           const Dialog& dialog);

    // The dialog request for a "pick" kind (compared case-sensitively).
    static Request requestForKind(const std::string& kind);
    // One entry map: "path", "name", 64-bit "bytes" (0 for a folder or an unreadable size),
    // "isDirectory" and "originalPath".
    static EncodableValue buildFileEntry(const QString& path, bool isDirectory);
    // A path whose status can be read and that is a folder, links followed.
    static bool isFolder(const QString& path);
};
