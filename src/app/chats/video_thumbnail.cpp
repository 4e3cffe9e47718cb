/*
 * Gets a video message's preview path from the state and shows it as an image source. Each change
 * of target, activity or parts goes through request, which starts a new generation and then either
 * clears the source or starts resolve. Views asking for the same message share one question
 * through the static asking table, and the view that asked first hands the answer to them all.
 */
#include "app/chats/video_thumbnail.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include "app/chats/chat_parts.h"
#include "app/chats/chat_preview_images.h"
#include "state/app_state.h"
#include "state/history/message_history.h"

namespace {

// One question per message at a time: views of the same message asking together wait for the
// first one's answer rather than each holding a request of its own.
struct Waiter {
    // A view can be destroyed while the answer is pending; the pointer is null then.
    QPointer<VideoThumbnail> view;
    int generation;
};
QHash<QString, QList<Waiter>>& asking() {
    static QHash<QString, QList<Waiter>> pending;
    return pending;
}

} // namespace

VideoThumbnail::VideoThumbnail(QObject* parent) : QObject(parent) {}

VideoThumbnail::~VideoThumbnail() = default;

void VideoThumbnail::componentComplete() {
    m_complete = true;
    if (!m_parts.state) {
        if (const std::optional<DesktopPageContext::Parts> parts = chatPartsOf(this, "VideoThumbnail")) {
            m_parts = *parts;
        }
    }
    request();
}

void VideoThumbnail::attach(const DesktopPageContext::Parts& parts) {
    m_parts = parts;
    request();
}

void VideoThumbnail::setContactId(const QString& id) {
    if (id == m_contactId)
        return;
    m_contactId = id;
    emit targetChanged();
    request();
}

void VideoThumbnail::setMessageId(const QString& id) {
    if (id == m_messageId)
        return;
    m_messageId = id;
    emit targetChanged();
    request();
}

void VideoThumbnail::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    emit targetChanged();
    request();
}

void VideoThumbnail::request() {
    // Raised even when nothing is asked below: if a question of generation 3 is open and the view
    // turns inactive, generation 4 makes its late answer be dropped.
    ++m_generation;
    if (!m_complete || !m_active || !m_parts.state || m_contactId.isEmpty() || m_messageId.isEmpty()) {
        setSource({});
        return;
    }
    resolve(m_contactId, m_messageId, m_generation);
}

QCoro::Task<void> VideoThumbnail::resolve(QString contactId, QString messageId, int generation) {
    AppState* state = m_parts.state;
    if (state->isDisposed())
        co_return;
    const std::optional<TransferMessage> message = state->history().messageFor(contactId, messageId);
    if (!message || message->kind != TransferKind::video) {
        setSource({});
        co_return;
    }
    const QString key = contactId + QLatin1Char('/') + messageId;
    const bool first = !asking().contains(key);
    // The first view waits in the list too. One that switches away and back is listed twice, and
    // only its newest entry still matches.
    asking()[key].append(Waiter{this, generation});
    if (!first)
        co_return;
    QPointer<AppState> guard(state);
    // The host renders it once per message and keeps it; a delegate made again finds it at once.
    QCoro::Task<std::optional<QString>> resolving = state->resolveReadableLocalPathForPreview(*message, 0);
    const std::optional<QString> path = co_await resolving;
    // Taken out before the answers go round, so a later request asks afresh. From here on the code
    // works on the waiters and not on this view, which may be gone.
    const QList<Waiter> waiters = asking().take(key);
    if (!guard)
        co_return;
    const QString source = path ? ChatPreviewImages::fileSource(*path) : QString();
    for (const Waiter& waiter : waiters) {
        if (waiter.view && waiter.generation == waiter.view->m_generation)
            waiter.view->setSource(source);
    }
}

void VideoThumbnail::setSource(const QString& source) {
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
}
