/*
 * Connects the chunked transfer code to the rest of the program through a set of parts given at
 * construction. Outgoing packets go straight to the link service, whose task is handed back to the
 * caller. Events and questions go to optional callbacks, and where one is not set the method does
 * nothing or falls back to a default of its own. Messages without a callback go into the in-memory
 * history. The class holds no transfer state itself, only the parts.
 */
#include "state/transfers/chunked/link_chunked_transfer_env.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include "state/history/history_data.h"
#include "state/history/message_history_port.h"
#include "state/ports/link_service_port.h"
#include "utils/clock.h"

// The link, the history and the incoming directory callback are used below without a test, so they
// must be set wherever their methods are called. The other callbacks may stay empty.
LinkChunkedTransferEnv::LinkChunkedTransferEnv(Parts parts) : m_parts(std::move(parts)) {}

// The receive folder may not have been created yet, so the path is walked up to the nearest
// existing ancestor, which lies on the volume the folder would be created on. With /data/in/files
// where only /data exists, the steps are /data/in/files, /data/in, /data, and /data is measured.
std::optional<std::int64_t> LinkChunkedTransferEnv::freeBytesOfVolume(const QString& folder) {
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        // A root is its own parent, so without this stop a root that does not exist would loop
        // forever.
        if (parent == path) {
            break;
        }
        path = parent;
    }
    const QStorageInfo storage(path);
    // No value means the space is unknown, which a caller must keep apart from 0, a full volume.
    if (!storage.isValid() || !storage.isReady()) {
        return std::nullopt;
    }
    // Counts what the current user may write, which can be less than the volume's total free
    // space.
    return storage.bytesAvailable();
}

const Clock& LinkChunkedTransferEnv::clock() const {
    return m_parts.clock ? *m_parts.clock : Clock::system();
}

// Not a coroutine: the arguments are moved into the link's call and its task is returned as is.
// The other send methods work the same way.
QCoro::Task<bool> LinkChunkedTransferEnv::sendFileStart(QString peerId, QString transferId, TransferKind kind,
                                                        QString fileName, std::int64_t bytes, DateTime timestamp) {
    return m_parts.link->sendFileTransferStart(std::move(peerId), std::move(transferId), kind, std::move(fileName),
                                               bytes, timestamp);
}

QCoro::Task<bool> LinkChunkedTransferEnv::sendFileChunk(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                        std::int64_t offset, QByteArray chunk) {
    return m_parts.link->sendFileTransferChunkBytes(std::move(peerId), std::move(transferId), chunkIndex, offset,
                                                    std::move(chunk));
}

// Fills the caller's buffer, which can then be moved into sendPreparedFileChunk along with the
// same index, offset and chunk.
void LinkChunkedTransferEnv::prepareFileChunk(QByteArray& line, const QString& transferId, std::int64_t chunkIndex,
                                              std::int64_t offset, QByteArrayView chunk) const {
    m_parts.link->prepareFileTransferChunk(line, transferId, chunkIndex, offset, chunk);
}

QCoro::Task<bool> LinkChunkedTransferEnv::sendPreparedFileChunk(QString peerId, QString transferId,
                                                                std::int64_t chunkIndex, std::int64_t offset,
                                                                QByteArray chunk, QByteArray line) {
    return m_parts.link->sendFileTransferChunkLine(std::move(peerId), std::move(transferId), chunkIndex, offset,
                                                   std::move(chunk), std::move(line));
}

QCoro::Task<bool> LinkChunkedTransferEnv::sendFileChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                                           std::int64_t offset) {
    return m_parts.link->sendFileTransferChunkAck(std::move(peerId), std::move(transferId), chunkIndex, offset);
}

QCoro::Task<bool> LinkChunkedTransferEnv::sendFilePause(QString peerId, QString transferId) {
    return m_parts.link->sendFileTransferPause(std::move(peerId), std::move(transferId));
}

QCoro::Task<bool> LinkChunkedTransferEnv::sendFileResume(QString peerId, QString transferId, std::int64_t offset) {
    return m_parts.link->sendFileTransferResume(std::move(peerId), std::move(transferId), offset);
}

QCoro::Task<bool> LinkChunkedTransferEnv::sendFileComplete(QString peerId, QString transferId) {
    return m_parts.link->sendFileTransferComplete(std::move(peerId), std::move(transferId));
}

QCoro::Task<bool> LinkChunkedTransferEnv::sendMessageDecision(QString peerId, QString messageId, bool accepted,
                                                              std::optional<QString> reason) {
    return m_parts.link->sendMessageDecision(std::move(peerId), std::move(messageId), accepted, std::move(reason));
}

QCoro::Task<bool> LinkChunkedTransferEnv::sendMessageRecall(QString peerId, QString messageId) {
    return m_parts.link->sendMessageRecall(std::move(peerId), std::move(messageId));
}

// Without the callback nothing is connected and forceReconnect has no effect; the result only
// tells whether a connection exists now.
QCoro::Task<bool> LinkChunkedTransferEnv::ensureConnected(QString peerId, bool forceReconnect) {
    if (m_parts.ensureConnected) {
        auto connecting = m_parts.ensureConnected(std::move(peerId), forceReconnect);
        co_return co_await connecting;
    }
    co_return m_parts.link->hasConnection(peerId);
}

void LinkChunkedTransferEnv::markLinkDisconnected(const QString& peerId) {
    if (m_parts.markLinkDisconnected) {
        m_parts.markLinkDisconnected(peerId);
    }
}

void LinkChunkedTransferEnv::checkLink(const QString& peerId) {
    if (m_parts.checkLink) {
        m_parts.checkLink(peerId);
    }
}

// Without a callback every peer counts as slow, the opposite default to
// requiresReceiveConfirmation, which then answers false.
bool LinkChunkedTransferEnv::isSlowPeer(const QString& peerId) const {
    return !m_parts.isSlowPeer || m_parts.isSlowPeer(peerId);
}

// The message is taken by reference, so it must stay alive until the task has finished.
QCoro::Task<bool> LinkChunkedTransferEnv::addOutgoingMessage(const TransferMessage& message) {
    if (m_parts.addOutgoingMessage) {
        co_return co_await m_parts.addOutgoingMessage(message);
    }
    // The message is in the list before it is announced, so a listener can already find it by its
    // id. The save comes last, and its outcome is the result.
    m_parts.history->data().messages[message.contactId].append(message);
    announce(message.contactId, message.id);
    co_return co_await m_parts.history->saveMessageAndWait(message.contactId, message.id);
}

void LinkChunkedTransferEnv::addFailedFileMessage(const QString& contactId, const SelectedTransferFile& file,
                                                  TransferKind kind) {
    if (m_parts.addFailedFileMessage) {
        m_parts.addFailedFileMessage(contactId, file, kind);
    }
}

void LinkChunkedTransferEnv::addIncomingMessage(const TransferMessage& message) {
    if (m_parts.addIncomingMessage) {
        m_parts.addIncomingMessage(message);
        return;
    }
    auto& list = m_parts.history->data().messages[message.contactId];
    // A message with the same id is replaced rather than doubled, and the new one moves to the
    // end: a, b, c becomes a, c, b when b arrives again. Nothing is announced or saved here.
    list.removeIf([&](const TransferMessage& held) { return held.id == message.id; });
    list.append(message);
}

void LinkChunkedTransferEnv::announce(const QString& conversationId, const QString& messageId) {
    if (m_parts.announce) {
        m_parts.announce(conversationId, messageId);
    }
}

bool LinkChunkedTransferEnv::requiresReceiveConfirmation(const QString& peerId) const {
    return m_parts.requiresReceiveConfirmation && m_parts.requiresReceiveConfirmation(peerId);
}

void LinkChunkedTransferEnv::refreshStorageStats() {
    if (m_parts.refreshStorageStats) {
        m_parts.refreshStorageStats();
    }
}

void LinkChunkedTransferEnv::transferStarted(const TransferMessage& message) {
    if (m_parts.transferStarted) {
        m_parts.transferStarted(message);
    }
}

void LinkChunkedTransferEnv::cachePreview(const TransferMessage& message) {
    if (m_parts.cachePreview) {
        m_parts.cachePreview(message);
    }
}

QString LinkChunkedTransferEnv::incomingDirectoryFor(TransferKind kind) const {
    return m_parts.incomingDirectoryFor(kind);
}

std::optional<std::int64_t> LinkChunkedTransferEnv::freeBytesAt(const QString& folder) const {
    return freeBytesOfVolume(folder);
}

QString LinkChunkedTransferEnv::unnamedFileName() const {
    return m_parts.unnamedFileName ? m_parts.unnamedFileName() : QStringLiteral("Untitled");
}
