#include "host_channels.h"

#include <QWindow>
#include <QUrl>

#include "file_actions_channel.h"
#include "file_drop_channel.h"
#include "file_selection_channel.h"
#include "portal_file_chooser.h"
#include "qr_code_channel.h"
#include "title_bar.h"

namespace {
const std::string kExternalLinksChannel = "ondalix/external_links";
// A link longer than this is no address of ours.
constexpr std::size_t kMaxLinkLength = 8192;
} // namespace

std::string getStringArgument(const EncodableValue& arguments, const std::string& key) {
    if (const auto* text = arguments[key].getIf<std::string>()) {
        return *text;
    }
    return {};
}

void handleBrightnessCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result,
                          TitleBar& titleBar) {
    if (call.method != "setBrightness") {
        result->notImplemented();
        return;
    }
    titleBar.apply(getStringArgument(call.arguments, "brightness") == "dark");
    result->success();
}

bool isOpenableExternalLink(const std::string& url) {
    if (url.empty() || url.size() > kMaxLinkLength) {
        return false;
    }
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) {
        return false;
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        return !parsed.path().isEmpty();
    }
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

void handleExternalLinkCall(const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result,
                            const DesktopOpener::Open& open) {
    if (call.method != "open") {
        result->notImplemented();
        return;
    }
    const std::string url = getStringArgument(call.arguments, "url");
    if (!isOpenableExternalLink(url)) {
        result->success(EncodableValue(false));
        return;
    }
    // The link as parsed and encoded again: no blank or control character reaches the opener.
    const QString link = QUrl(QString::fromStdString(url), QUrl::StrictMode).toString(QUrl::FullyEncoded);
    std::shared_ptr<MethodResultSink> sink(std::move(result));
    open(link, [sink](bool opened) { sink->success(EncodableValue(opened)); });
}

void registerNativeChannels(QWidget* topLevel, BinaryMessenger& messenger, DesktopOpener::Open open) {
    // In this order: "ondalix/file_selection", "ondalix/file_actions", "ondalix/qr_code", the
    // drop target and "ondalix/file_drop".
    // The desktop's own pickers, else the toolkit's, window-modal on the top level.
    FileSelectionChannel::registerOn(messenger, PortalFileChooser::systemDialog(topLevel));
    FileActionsChannel::registerOn(messenger, FileActionsChannel::systemDesktop(open));
    // QR codes
    QrCodeChannel::registerOn(messenger);
    // Drops arrive at the embedded Quick window; the channel lives as long as the top level.
    if (auto* engineView = topLevel ? qobject_cast<QWindow*>(topLevel->property(kEngineWindowProperty).value<QObject*>()) : nullptr) {
        new FileDropChannel(messenger, engineView, topLevel);
    }
    MethodChannel(messenger, kExternalLinksChannel)
        .setMethodCallHandler([open = std::move(open)](const StandardCodec::MethodCall& call,
                                                       std::unique_ptr<MethodResultSink> result) {
            handleExternalLinkCall(call, std::move(result), open);
        });
}
