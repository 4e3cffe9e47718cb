#include "file_drop_channel.h"

#include <algorithm>

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"
#include "file_selection_channel.h"

namespace {

std::optional<std::int64_t> tokenOf(const EncodableValue& arguments) {
    const EncodableValue& token = arguments["token"];
    if (!token.isInteger())
        return std::nullopt;
    return token.toInt64();
}

// The local paths a drag carries; other URLs (web links) are no files of ours.
QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

bool inheritsClass(const QObject* object, const char* className) {
    for (const QMetaObject* meta = object ? object->metaObject() : nullptr; meta; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), className) == 0)
            return true;
    }
    return false;
}

} // namespace

bool FileDropChannel::hasOpenDialog(QWindow* window) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick || !quick->contentItem())
        return false;
    const auto isOpenDialog = [](const QObject* popup) {
        return inheritsClass(popup, "QQuickPopup") && popup->property("modal").toBool() &&
               popup->property("opened").toBool();
    };
    // An open popup shows its item in the window's overlay; the item belongs to the popup.
    for (const QQuickItem* layer : quick->contentItem()->childItems()) {
        if (!inheritsClass(layer, "QQuickOverlay") || !layer->isVisible())
            continue;
        for (const QQuickItem* shown : layer->childItems()) {
            if (shown->isVisible() && isOpenDialog(shown->parent()))
                return true;
        }
    }
    // Dialogs made on the window's content (as the pages open theirs).
    const auto objects = quick->contentItem()->findChildren<QObject*>();
    return std::any_of(objects.cbegin(), objects.cend(), isOpenDialog);
}

FileDropChannel::FileDropChannel(BinaryMessenger& messenger, QWindow* target, QObject* parent)
    : QObject(parent), m_messenger(messenger), m_target(target) {
    if (m_target)
        m_target->installEventFilter(this);
    QPointer<FileDropChannel> self(this);
    m_messenger.setMessageHandler(kChannelName, [self](const ByteBuffer& message, BinaryReply reply) {
        if (!self) {
            if (reply)
                reply(std::nullopt);
            return;
        }
        self->onMessage(message, std::move(reply));
    });
}

FileDropChannel::~FileDropChannel() {
    m_messenger.setMessageHandler(kChannelName, {});
    if (m_target)
        m_target->removeEventFilter(this);
}

void FileDropChannel::onMessage(const ByteBuffer& message, BinaryReply reply) {
    MethodResultSink result(std::move(reply));
    const auto call = StandardCodec::decodeMethodCall(message);
    if (!call) {
        result.error("error", "Malformed event channel call.");
        return;
    }
    if (call->method == "listen") {
        m_listening = true;
        m_token = tokenOf(call->arguments);
        result.success();
    } else if (call->method == "cancel") {
        const auto token = tokenOf(call->arguments);
        // A cancel without a token keeps the old meaning: whoever listens stops.
        if (m_listening && (!token || token == m_token)) {
            m_listening = false;
            m_token.reset();
        }
        result.success();
    } else {
        result.notImplemented();
    }
}

void FileDropChannel::sendEvent(const char* name, std::optional<EncodableList> files) {
    if (!m_listening)
        return;
    EncodableMap event;
    event[EncodableValue("event")] = EncodableValue(name);
    if (files)
        event[EncodableValue("files")] = EncodableValue(std::move(*files));
    m_messenger.send(kChannelName, StandardCodec::encodeSuccessEnvelope(EncodableValue(std::move(event))));
}

void FileDropChannel::handleDroppedPaths(const QStringList& paths) {
    EncodableList entries;
    for (const QString& path : paths) {
        // An item that is gone by now, or a path that cannot be read, is left out.
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        entries.push_back(FileSelectionChannel::buildFileEntry(path, FileSelectionChannel::isFolder(path)));
    }
    if (entries.empty()) {
        sendEvent("exit");
    } else {
        sendEvent("drop", std::move(entries));
    }
}

bool FileDropChannel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_target)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (localPaths(drag->mimeData()).isEmpty())
            return false; // a text drag goes to the field
        // Over a dialog the files are the dialog's (or nobody's), never the conversation's behind it.
        if (hasOpenDialog(m_target))
            return false;
        drag->acceptProposedAction();
        m_dragging = true;
        sendEvent("enter");
        return true;
    }
    case QEvent::DragMove: {
        if (!m_dragging)
            return false;
        static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        if (!m_dragging)
            return false;
        m_dragging = false;
        sendEvent("exit");
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localPaths(drop->mimeData());
        if (paths.isEmpty()) {
            // The drag's data never came (its source went away): the drag still ends here, or the
            // composer would wait for it forever.
            if (m_dragging) {
                m_dragging = false;
                sendEvent("exit");
            }
            return false;
        }
        if (hasOpenDialog(m_target)) {
            // A dialog opened while the files were dragged in: they go nowhere.
            if (m_dragging) {
                m_dragging = false;
                sendEvent("exit");
                return true;
            }
            return false;
        }
        m_dragging = false;
        drop->acceptProposedAction();
        handleDroppedPaths(paths);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
