#pragma once

#include <memory>
#include <string>

#include "desktop_opener.h"
#include "engine/method_channel.h"

class QWidget;
class TitleBar;

// The text stored under `key` of a map argument; "" for a missing key, another type or no map.
std::string getStringArgument(const EncodableValue& arguments, const std::string& key);

// "ondalix/appearance": "setBrightness" {"brightness": text} switches the title bar (dark only
// for exactly "dark") and answers success with no value; any other method is not implemented.
void handleBrightnessCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result,
                          TitleBar& titleBar);

// "ondalix/external_links": "open" {"url": text} opens a web or mail link with the desktop's
// opener and answers whether it was opened. Only http, https and mailto links are opened: the
// app offers no other kind, and a file or custom-scheme link could start a program.
void handleExternalLinkCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result,
                            const DesktopOpener::Open& open);
bool isOpenableExternalLink(const std::string& url);

// The top level's property that holds the embedded Quick window, where drops arrive.
inline constexpr const char* kEngineWindowProperty = "engineWindow";

// Registers the host's channels after "ondalix/appearance", in their fixed order; files, folders
// and links are opened with `open`.
void registerNativeChannels(QWidget* topLevel, BinaryMessenger& messenger,
                            DesktopOpener::Open open = DesktopOpener::system());
