/*
 * Passes the window's brightness to the host over a method channel, keeping the last value sent in
 * one file-level optional that every caller shares.
 */
#include "app/appearance_service.h"

#include "engine/method_channel.h"

namespace {
std::optional<ThemeBrightness> s_lastSent;
}

void AppearanceService::syncWindowBrightness(BinaryMessenger& messenger, ThemeBrightness brightness) {
    // An empty optional equals no brightness, so the first call, and the first after a reset, gets
    // past this check.
    if (s_lastSent == brightness) {
        return;
    }
    s_lastSent = brightness;
    const MethodChannel channel(messenger, kChannelName);
    EncodableMap arguments;
    arguments[EncodableValue(std::string("brightness"))] =
        EncodableValue(std::string(brightness == ThemeBrightness::dark ? "dark" : "light"));
    // The reply carries nothing; a failure changes nothing on screen.
    channel.invokeMethod("setBrightness", EncodableValue(arguments), nullptr, [](MethodResult) {});
}

std::optional<ThemeBrightness> AppearanceService::lastSent() {
    return s_lastSent;
}

void AppearanceService::resetForTesting() {
    s_lastSent.reset();
}
