#pragma once

#include <optional>

#include "app/desktop/desktop_page_context.h"

// The parts a chat model made by QML reads, from the engine that made it; none (with a warning
// naming `type`) outside the app's window.
inline std::optional<DesktopPageContext::Parts> chatPartsOf(const QObject* object, const char* type) {
    const DesktopPageContext* context = DesktopPageContext::of(object);
    if (!context) {
        qWarning("%s: made outside the app's window", type);
        return std::nullopt;
    }
    return context->parts();
}
