/*
 * Asks the host to open a link and turns its reply into a bool. Both public calls end in openOn():
 * open() hands over the caller's link as it is, while openMail() hands over the one that
 * feedbackMailLink() builds with the help of encodeQueryComponent(). A host without a handler
 * counts as "not opened", whereas an error reply becomes an exception that reaches the caller on
 * awaiting the task.
 */
#include "services/host_channels/external_link_service.h"

#include "engine/binary_messenger.h"
#include "services/host_channels/host_channel_error.h"

ExternalLinkService::ExternalLinkService(BinaryMessenger& messenger) : m_channel(messenger, kChannelName) {}

QCoro::Task<bool> ExternalLinkService::open(QString uri) const { return openOn(m_channel, std::move(uri)); }

QCoro::Task<bool> ExternalLinkService::openMail() const { return openOn(m_channel, feedbackMailLink()); }

// Static with the channel by value, so a caller's task never reaches back into the service.
QCoro::Task<bool> ExternalLinkService::openOn(MethodChannel channel, QString uri) {
    const EncodableValue arguments(EncodableMap{{EncodableValue("url"), EncodableValue(uri.toStdString())}});
    QCoro::Task<MethodResult> call = channel.invoke("open", arguments);
    const MethodResult result = co_await call;
    if (result.isNotImplemented()) co_return false;
    if (result.isError()) {
        throw HostChannelError(channel.name(), "open", result.errorCode, result.errorMessage, result.errorDetails);
    }
    if (const auto* opened = result.value.getIf<bool>()) co_return *opened;
    // A success reply that holds null or anything but a bool also counts as not opened.
    co_return false;
}

QString ExternalLinkService::feedbackMailLink() {
    const QString subject = QStringLiteral("Parlio Feedback");
    const QString body = QStringLiteral("App Version: ") + kAppVersion + QStringLiteral("\n\n");
    // Only subject and body are encoded, so a "&" or "=" inside them cannot start another
    // parameter. The body's "App Version: " comes out as "App+Version%3A+".
    return QStringLiteral("mailto:") + kFeedbackAddress + QStringLiteral("?subject=") + encodeQueryComponent(subject) +
           QStringLiteral("&body=") + encodeQueryComponent(body);
}

QString ExternalLinkService::encodeQueryComponent(const QString& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString encoded;
    // Escapes are made per UTF-8 byte, not per character: "é" is the bytes C3 A9 and becomes
    // "%C3%A9".
    const QByteArray utf8 = text.toUtf8();
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Plain char may be signed. Without the cast, a byte such as 0xC3 could be negative and
        // the shift below would index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                           byte == '*' || byte == '-' || byte == '.' || byte == '_';
        if (plain) {
            encoded += QLatin1Char(static_cast<char>(byte));
        } else if (byte == ' ') {
            encoded += QLatin1Char('+');
        } else {
            encoded += QLatin1Char('%');
            // High half first, then low half: a line feed, 0x0A, gives "0" and "A", hence "%0A".
            encoded += QLatin1Char(kHex[byte >> 4]);
            encoded += QLatin1Char(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}
