#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>

// Opens files, folders and links through the desktop portal (OpenURI.OpenFile for a local path,
// OpenURI.OpenURI for a link), answered by the Response signal of the request it names: the
// portal says whether the item was opened. When the bus has no portal, or the portal refuses the
// call, `fallback` (the opener program) opens the item instead.
class PortalOpener final {
public:
    // Shaped as DesktopOpener's Done and Open, so that either passes for the other.
    using Done = std::function<void(bool opened)>;
    using Open = std::function<void(const QString& target, Done done)>;

    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.OpenURI";
    static constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
    static constexpr const char* kRequestPathPrefix = "/org/freedesktop/portal/desktop/request/";
    // The portal answers its call at once (the opening itself is told later, as a signal).
    static constexpr int kCallTimeoutMs = 3000;
    // The portal may ask the user for a program; an answer that never comes is no opening.
    static constexpr int kAnswerTimeoutMs = 120'000;
    static constexpr uint kResponseOpened = 0;

    // The portal on the bus `bus` gives (asked for at each open); `fallback` when there is none.
    static Open open(std::function<QDBusConnection()> bus, Open fallback);
};
