/*
 * Turns a request to pick files or a folder into a dialog and the dialog's outcome into one reply.
 * handleCall builds a Request from the call, and showAndReply hands it to a replaceable Dialog
 * function together with a callback that owns a share of the result sink. When that callback runs,
 * the chosen paths become entry maps, or no value if nothing was chosen. The Qt dialog opens
 * without blocking, so the reply usually comes long after the call has returned, and a shared flag
 * keeps closing and destruction from both answering.
 */
#include "file_selection_channel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "app/phone/phone_session.h"
#include "engine/binary_messenger.h"
#include "phone_file_dialog.h"
#include "picker_start_folder.h"

namespace {

// Extensions are stored in lower case and without a dot; requestForKind adds the "*." and the
// upper-case forms.
struct KindFilter {
    const char* kind;
    const char* name;
    QStringList extensions;
};

const std::vector<KindFilter>& kindFilters() {
    static const std::vector<KindFilter> filters{
        {"image", "Images", {"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "heif"}},
        {"video", "Videos", {"mp4", "mov", "avi", "mkv", "webm", "wmv", "m4v"}},
        {"audio", "Audio", {"mp3", "wav", "aac", "m4a", "flac", "ogg", "wma"}},
    };
    return filters;
}

const std::string kDirectoryKind = "directory";

// A text argument; "" when missing, of another type, or when the arguments are no map.
QString textArgument(const EncodableValue& arguments, const std::string& key) {
    const auto* text = arguments[key].getIf<std::string>();
    return text ? QString::fromStdString(*text) : QString();
}

// An empty choice means cancelled and answers with no value. In folder mode only the first path
// counts, and it must still be a folder when the dialog closes; otherwise the answer is also no
// value.
void replyWithPaths(const QStringList& chosen, bool folder, MethodResultSink& result) {
    if (folder) {
        if (chosen.isEmpty() || !FileSelectionChannel::isFolder(chosen.first())) {
            result.success();
            return;
        }
        result.success(FileSelectionChannel::buildFileEntry(chosen.first(), true));
        return;
    }
    EncodableList entries;
    for (const QString& path : chosen) {
        if (path.isEmpty())
            continue;
        entries.push_back(FileSelectionChannel::buildFileEntry(path, FileSelectionChannel::isFolder(path)));
    }
    if (entries.empty()) {
        result.success();
    } else {
        result.success(EncodableValue(std::move(entries)));
    }
}

// `failure` is captured as a bare pointer and may be read long after this returns, so it must
// outlive the dialog; both callers pass string literals.
void showAndReply(const FileSelectionChannel::Dialog& dialog, const FileSelectionChannel::Request& request,
                  std::unique_ptr<MethodResultSink> result, const char* failure) {
    // The sink is shared with the dialog's callback; it answers exactly once.
    std::shared_ptr<MethodResultSink> shared(std::move(result));
    const bool folder = request.folder;
    // An empty `dialog` function is tested first and counts as not opened, since calling it would
    // throw.
    const bool opened = dialog && dialog(request, [shared, folder, failure](std::optional<QStringList> chosen) {
        if (chosen) {
            replyWithPaths(*chosen, folder, *shared);
        } else {
            // For a dialog that reported itself open and then could not be shown. The one from
            // widgetDialog never takes this way: it passes a list each time.
            shared->error(FileSelectionChannel::kFailedCode, failure);
        }
    });
    // A dialog that returns false must not call the callback as well, or the sink would be
    // answered twice.
    if (!opened) {
        shared->error(FileSelectionChannel::kFailedCode, failure);
    }
}

} // namespace

// "image" gives the name "Images" and the patterns "*.jpg" to "*.heif", then "*.JPG" to "*.HEIF".
// A kind that is not in the table, an empty one included, matches no filter and gives a multi-file
// request that lists every file.
FileSelectionChannel::Request FileSelectionChannel::requestForKind(const std::string& kind) {
    Request request;
    if (kind == kDirectoryKind) {
        request.folder = true;
        return request;
    }
    request.multiple = true;
    for (const KindFilter& filter : kindFilters()) {
        if (kind != filter.kind)
            continue;
        request.filterName = QString::fromLatin1(filter.name);
        // Some dialogs match patterns case-sensitively, so "PHOTO.JPG" needs its own pattern.
        for (const QString& extension : filter.extensions)
            request.filterPatterns << QStringLiteral("*.") + extension;
        for (const QString& extension : filter.extensions)
            request.filterPatterns << QStringLiteral("*.") + extension.toUpper();
    }
    return request;
}

bool FileSelectionChannel::isFolder(const QString& path) {
    const QFileInfo info(path); // follows links
    return info.exists() && info.isDir();
}

// `isDirectory` is taken from the caller and not checked again. A folder keeps 0 bytes because the
// size the file system reports for it is not that of its contents; a file that is gone also gets
// 0.
EncodableValue FileSelectionChannel::buildFileEntry(const QString& path, bool isDirectory) {
    const QFileInfo info(path);
    const std::string utf8 = path.toStdString();
    std::int64_t bytes = 0;
    if (!isDirectory && info.exists())
        bytes = static_cast<std::int64_t>(info.size());
    EncodableMap entry;
    entry[EncodableValue("path")] = EncodableValue(utf8);
    entry[EncodableValue("name")] = EncodableValue(info.fileName().toStdString());
    // Always the 64-bit form, so no reader takes a large file's size for a 32-bit one.
    entry[EncodableValue("bytes")] = EncodableValue(bytes);
    entry[EncodableValue("isDirectory")] = EncodableValue(isDirectory);
    entry[EncodableValue("originalPath")] = EncodableValue(utf8);
    return EncodableValue(std::move(entry));
}

void FileSelectionChannel::handleCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result,
                                      const Dialog& dialog) {
    if (call.method == "pick") {
        showAndReply(dialog, requestForKind(textArgument(call.arguments, "kind").toStdString()), std::move(result),
                     "Unable to open file picker.");
    } else if (call.method == "pickReceiveDirectory") {
        // The same request as "pick" with "directory", apart from the start folder, which only
        // this method can set.
        Request request = requestForKind(kDirectoryKind);
        const QString initial = textArgument(call.arguments, "initialPath");
        // A start folder that does not exist is left to the dialog's own choice.
        if (!initial.isEmpty() && isFolder(initial))
            request.startFolder = initial;
        showAndReply(dialog, request, std::move(result), "Unable to open folder picker.");
    } else {
        result->notImplemented();
    }
}

void FileSelectionChannel::registerOn(BinaryMessenger& messenger, Dialog dialog) {
    MethodChannel(messenger, kChannelName)
        .setMethodCallHandler([dialog = std::move(dialog)](const StandardCodec::MethodCall& call,
                                                           std::unique_ptr<MethodResultSink> result) {
            handleCall(call, std::move(result), dialog);
        });
}

// The returned function can be called many times, and each call makes a new dialog. `startFolder`
// is shared by all of them and is used without a check, so it must not be null.
FileSelectionChannel::Dialog FileSelectionChannel::widgetDialog(QWidget* owner,
                                                                std::shared_ptr<PickerStartFolder> startFolder) {
    // The owner may be destroyed before a later pick; the guarded pointer is then null and the
    // dialog opens without a parent.
    QPointer<QWidget> guardedOwner(owner);
    return [guardedOwner, startFolder](const Request& request, Done done) {
        auto* dialog = new QFileDialog(guardedOwner.data());
        // A phone's screen is narrower than the desktop dialog: there the toolkit's own dialog is
        // laid out to fit it (chosen first, so what follows sets up that dialog).
        const bool phone = PhoneSession::isPhoneSession(QProcessEnvironment::systemEnvironment());
        if (phone) {
            dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        }
        // The dialog has no other owner when its parent is null, so it frees itself on closing.
        // That also emits destroyed, after finished has already answered.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        if (request.folder) {
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
        } else {
            dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
            if (!request.filterName.isEmpty()) {
                // Qt expects a name followed by space-separated patterns in parentheses, such as
                // "Audio (*.mp3 *.wav)".
                dialog->setNameFilter(request.filterName + QStringLiteral(" (") +
                                      request.filterPatterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
            }
        }
        dialog->setDirectory(startFolder->folderFor(request.startFolder));
        if (phone) {
            QWidget* window = guardedOwner ? guardedOwner->window() : nullptr;
            PhoneFileDialog::fitToScreen(*dialog, window ? window->screen() : nullptr);
        }
        // One answer, also when the dialog goes away with its owner before it finishes.
        auto answered = std::make_shared<bool>(false);
        // Both connections below hold a copy of this function, so the flag sits behind a shared
        // pointer: whichever runs first answers, and the other finds it set.
        auto finish = [answered, done](QStringList chosen) {
            if (*answered)
                return;
            *answered = true;
            done(std::move(chosen));
        };
        const bool folder = request.folder;
        // The selection is read only on acceptance, as a cancelled dialog can still have something
        // selected. An empty list therefore stands for cancelled, both for `startFolder` and for
        // the reply.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, finish, startFolder, folder](int code) {
            const QStringList chosen = code == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
            startFolder->remember(chosen, folder);
            finish(chosen);
        });
        // Covers a dialog deleted without finishing, for example along with its owner; the request
        // then ends as cancelled instead of staying unanswered. The selection can no longer be
        // read here, since the file dialog part of the object is already gone.
        QObject::connect(dialog, &QObject::destroyed, [finish]() { finish({}); });
        // Returns at once, so the true below only promises that `done` will be called later.
        dialog->open();
        return true;
    };
}
