/*
 * Turns the session service's event signal into listener calls, reducing each event to a notice
 * that carries details only for an uploaded file.
 */
#include "state/ports/web_transfer_adapter.h"

#include <QObject>

WebTransferAdapter::WebTransferAdapter(std::unique_ptr<WebTransferSessionService> service)
    : m_service(std::move(service)) {}

WebTransferAdapter::~WebTransferAdapter() = default;

Subscription WebTransferAdapter::subscribeEvents(std::function<void(const WebTransferNotice&)> listener) {
    // The service is also the context object, so Qt drops the connection, and the listener held by
    // the lambda, when the service is destroyed.
    const auto connection = QObject::connect(
        m_service.get(), &WebTransferSessionService::eventEmitted, m_service.get(),
        [listener = std::move(listener)](const WebTransferEvent& event) { listener(noticeFor(event)); });
    return Subscription([connection]() { QObject::disconnect(connection); });
}

void WebTransferAdapter::dispose() {
    m_service->dispose();
}

WebTransferNotice WebTransferAdapter::noticeFor(const WebTransferEvent& event) {
    WebTransferNotice notice;
    // For other event kinds get_if returns null and upload stays empty.
    if (const auto* uploaded = std::get_if<WebTransferFileUploaded>(&event)) {
        notice.upload = WebTransferNotice::Upload{uploaded->file.id, uploaded->file.name, uploaded->file.bytes,
                                                  uploaded->file.path, uploaded->file.receivedAtMicros};
    }
    return notice;
}
