#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QString>
#include <functional>
#include <memory>

#include "file_selection_channel.h"

class PickerStartFolder;
class QWidget;

// The desktop's own file dialog through xdg-desktop-portal (FileChooser.OpenFile, answered by the
// Response signal of the request it names). When the portal is not there, cannot show a folder
// picker, fails or ends the request in some other way than a pick or a cancel, the fallback
// dialog opens instead.
class PortalFileChooser final {
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.FileChooser";
    static constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
    static constexpr const char* kRequestPathPrefix = "/org/freedesktop/portal/desktop/request/";
    // The portal answers its calls at once (the dialog's answer comes later, as a signal); one
    // that hangs must not keep the fallback dialog away for long.
    static constexpr int kCallTimeoutMs = 3000;
    // The first version that can pick a folder ("directory").
    static constexpr uint kFolderPickVersion = 3;
    // Far more files than anyone picks at once: a broken portal cannot flood the app.
    static constexpr int kMaxPickedUris = 10000;
    // Longer than any local path, percent-encoded.
    static constexpr int kMaxUriLength = 3 * 4096 + 16;
    // The portal's answers to a request.
    static constexpr uint kResponsePicked = 0;
    static constexpr uint kResponseCancelled = 1;

    // One type filter in the portal's form (name, [(0 = glob pattern, pattern)]).
    struct FilterRule {
        uint kind = 0;
        QString pattern;
    };
    struct Filter {
        QString name;
        QList<FilterRule> rules;
    };

    // The portal's dialog on the bus `bus` gives (asked for at the first pick, so the start never
    // waits on it), parented to the window `parentWindow` names; `fallback` when the portal
    // cannot serve. Without a connected bus `fallback` opens at once.
    static FileSelectionChannel::Dialog dialog(std::function<QDBusConnection()> bus,
                                               std::function<QString()> parentWindow,
                                               std::shared_ptr<PickerStartFolder> startFolder,
                                               FileSelectionChannel::Dialog fallback);

    // The desktop's own dialog through its portal on the session bus when there is one, else the
    // toolkit's dialog window-modal on `owner`; both start where the last pick came from.
    static FileSelectionChannel::Dialog systemDialog(QWidget* owner);

    // The local path of a "file://" URI from the portal (percent-decoded, cleaned), or "" for
    // anything else: another scheme or host, a relative, over-long or NUL-carrying path.
    static QString pathFromUri(const QString& uri);
    // The portal's name of the top-level window of `owner` ("x11:<id>" under X11), or "".
    static QString parentWindowOf(QWidget* owner);
    // Registers the filter types with D-Bus (once).
    static void registerTypes();
};

Q_DECLARE_METATYPE(PortalFileChooser::FilterRule)
Q_DECLARE_METATYPE(PortalFileChooser::Filter)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFileChooser::FilterRule& rule);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFileChooser::FilterRule& rule);
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFileChooser::Filter& filter);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFileChooser::Filter& filter);
