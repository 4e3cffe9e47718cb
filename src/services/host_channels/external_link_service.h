#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "engine/method_channel.h"

class BinaryMessenger;

// Opens web and mail links through the host's "ondalix/external_links" channel. A host that does
// not serve the channel (the Windows host) makes every link "not opened".
class ExternalLinkService final {
public:
    static inline const std::string kChannelName = "ondalix/external_links";
    // Where the feedback mail goes.
    static inline const QString kFeedbackAddress = QStringLiteral("feedback@parlio.app");
    static inline const QString kAppVersion = QStringLiteral("1.0.4");

    explicit ExternalLinkService(BinaryMessenger& messenger);

    // The host's answer; false for no answer or no handler. Other errors throw HostChannelError.
    QCoro::Task<bool> open(QString uri) const;
    // Opens the feedback mail (feedbackMailLink) through open().
    QCoro::Task<bool> openMail() const;

    // "mailto:" + address + "?subject=...&body=...", each part form-encoded.
    static QString feedbackMailLink();
    // An HTML-form query component: UTF-8 percent-encoding, a space as "+".
    static QString encodeQueryComponent(const QString& text);

private:
    static QCoro::Task<bool> openOn(MethodChannel channel, QString uri);

    MethodChannel m_channel;
};
