/*
 * Turns base64 payloads held in a message back into files and returns a copy of the message that
 * points at them. restore checks that the message may be written and picks the folder, runs
 * writePayloads on a worker thread, then saves the result and reports the storage change on the
 * event loop. writePayloads is static and works on copies, so the worker never touches the object,
 * which may be destroyed meanwhile.
 */
#include "state/files/payload_restore.h"

#include <QFile>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "state/files/file_message_store.h"
#include "state/transfers/received_files.h"

namespace {

bool hasPayload(const std::optional<QString>& payload) {
    return payload && !payload->isEmpty();
}

// Decodes into a new file under a free name; the partial file goes on any failure.
std::optional<QString> writePayload(const QString& base64, const QString& folder, const QString& name) {
    // Strict decoding rejects a damaged payload as a whole instead of skipping bad characters and
    // producing a corrupt file. It runs before a name is reserved, so a bad payload leaves nothing
    // in the folder.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const std::optional<QString> target = ReceivedFiles::reserveUnique(folder, name); // the received-name rule
    if (!target)
        return std::nullopt;
    QFile file(*target);
    // A full disk can show up as a short write or only when the buffer is flushed, so both are
    // checked before the path is reported as good.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(decoded.decoded) != decoded.decoded.size() || !file.flush()) {
        // Closed before removal because Windows does not delete a file that is still open.
        file.close();
        QFile::remove(*target);
        return std::nullopt;
    }
    return target;
}

} // namespace

PayloadRestore::PayloadRestore(Options options) : m_options(std::move(options)) {}

PayloadRestore::~PayloadRestore() {
    m_alive.clear();
}

std::optional<TransferMessage> PayloadRestore::writePayloads(const TransferMessage& message, const QString& folder) {
    TransferMessageChanges changes;
    // A payload on the message itself counts only when there are no attachments; otherwise just
    // the attachments' payloads are written.
    if (message.attachments.isEmpty()) {
        if (!hasPayload(message.payloadBase64))
            return std::nullopt;
        const auto path = writePayload(*message.payloadBase64, folder, message.fileName.value_or(QString()));
        if (!path)
            return std::nullopt;
        changes.localPath = *path;
        changes.clearPayloadBase64 = true;
    } else {
        QList<TransferAttachment> attachments = message.attachments;
        QStringList written;
        for (TransferAttachment& attachment : attachments) {
            // Attachments without a payload keep their path and their place in the list, so
            // indexes still match after the restore.
            if (!hasPayload(attachment.payloadBase64))
                continue;
            const auto path = writePayload(*attachment.payloadBase64, folder, attachment.name);
            if (!path) {
                // With payloads on attachments 0 and 2, a failure on 2 deletes the file just
                // written for 0.
                for (const QString& done : written)
                    QFile::remove(done); // all or nothing: the message stays as it was
                return std::nullopt;
            }
            written.append(*path);
            attachment = attachment.copyWith({.localPath = *path, .clearPayloadBase64 = true});
        }
        if (written.isEmpty())
            return std::nullopt;
        changes.attachments = attachments;
        // Keeps the message's own path equal to the first attachment's, even when that attachment
        // was not among those written.
        if (const auto first = attachments.first().localPath)
            changes.localPath = *first;
    }
    // Applies to an incoming message of any status, so pending ones have to be turned away
    // earlier, as restore does.
    if (message.direction == TransferDirection::incoming)
        changes.status = TransferStatus::received;
    return message.copyWith(changes);
}

QCoro::Task<std::optional<TransferMessage>> PayloadRestore::restore(TransferMessage message) {
    const auto alive = m_alive.token();
    if (message.status == TransferStatus::pending || !m_options.receiveFolder)
        co_return std::nullopt;
    const QString folder = m_options.receiveFolder(message.kind);
    // The payload is written with QFile under an ordinary folder path, so a content reference is
    // no usable target.
    if (folder.isEmpty() || folder.startsWith(QLatin1String("content://")))
        co_return std::nullopt;
    // Decoding and writing may take a while for a large payload: off the event loop.
    QFuture<std::optional<TransferMessage>> writing =
        QtConcurrent::run([message, folder]() { return writePayloads(message, folder); });
    const std::optional<TransferMessage> restored = co_await writing;
    if (!alive || !restored)
        co_return std::nullopt;
    if (m_options.messages) {
        QList<TransferMessage> changed;
        changed.append(*restored);
        QCoro::Task<void> saving = m_options.messages->replaceMessages(changed);
        co_await saving;
        // The files and the history are already written, so the result still stands; only the
        // callback in m_options can no longer be reached.
        if (!alive)
            co_return restored;
    }
    if (m_options.storageChanged)
        m_options.storageChanged();
    co_return restored;
}
