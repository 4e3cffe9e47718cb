/*
 * Passes the browser-transfer screen's calls on to an optional session and turns each upload into
 * a stored file with a history message. The getters read the session directly and give an inactive
 * or empty answer without one. An upload runs through recordUpload: the file is moved on a worker
 * thread, the session learns its new place, the message enters the history and is saved, then
 * storage is refreshed and uploadRecorded is emitted. Coroutines that use members after a wait
 * take an alive token first.
 */
#include "state/web/web_transfer_glue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <cstdio>
#include <stdexcept>

#include <qcoro/qcorofuture.h>

#include "services/web_transfer/web_transfer_names.h"
#include "state/files/file_launcher.h"
#include "state/history/history_data.h"
#include "state/history/message_history_port.h"
#include "state/transfers/received_files.h"

namespace {

// Streams `source` into the reserved (empty) `target`; false leaves the target to be removed.
bool copyInto(const QString& source, const QString& target) {
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk;
    // Reading in chunks bounds the memory used: a file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
    while (!in.atEnd()) {
        chunk = in.read(WebTransferGlue::kCopyChunkBytes);
        // An empty read alone is no failure; only one with an error set ends the copy.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return false;
        if (out.write(chunk) != chunk.size())
            return false;
    }
    // Writes are buffered, so a full disk may show only at the flush; the caller deletes the
    // source on true.
    return in.error() == QFileDevice::NoError && out.flush();
}

} // namespace

WebTransferGlue::WebTransferGlue(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

WebTransferGlue::~WebTransferGlue() {
    // Waiting coroutines share the flag, so they can still read false from it once this object is
    // gone.
    m_alive.clear();
}

void WebTransferGlue::notify() const {
    if (m_options.notify)
        m_options.notify();
}

// Active means that the session holds a token, whatever its phase.
bool WebTransferGlue::webTransferActive() const {
    return m_options.session && m_options.session->token().has_value();
}

std::optional<QString> WebTransferGlue::webTransferShortCode() const {
    return m_options.session ? m_options.session->token() : std::nullopt;
}

std::optional<QString> WebTransferGlue::webTransferUrl() const {
    return m_options.session ? m_options.session->sessionUrl() : std::nullopt;
}

WebTransferSessionPhase WebTransferGlue::webTransferPhase() const {
    return m_options.session ? m_options.session->phase() : WebTransferSessionPhase::inactive;
}

std::optional<WebTransferJoinRequest> WebTransferGlue::pendingWebTransferJoin() const {
    return m_options.session ? m_options.session->pendingJoin() : std::nullopt;
}

QList<WebTransferSharedFile> WebTransferGlue::webTransferSharedFiles() const {
    return m_options.session ? m_options.session->sharedFiles() : QList<WebTransferSharedFile>();
}

QList<WebTransferReceivedFile> WebTransferGlue::webTransferReceivedFiles() const {
    return m_options.session ? m_options.session->receivedFiles() : QList<WebTransferReceivedFile>();
}

bool WebTransferGlue::startWebTransferSession() {
    // Runs before the session is touched, so a throw leaves it as it was; a folder that already
    // exists counts as success.
    if (!QDir().mkpath(m_options.dataFolder))
        throw std::runtime_error("the application-data folder cannot be made");
    const bool started = m_options.session && m_options.session->start(m_options.dataFolder);
    if (started)
        notify();
    return started;
}

void WebTransferGlue::stopWebTransferSession() {
    if (m_options.session)
        m_options.session->stop();
    notify();
}

void WebTransferGlue::resolveWebTransferJoin(bool approved) {
    if (m_options.session)
        m_options.session->resolveJoinRequest(approved);
    notify();
}

QCoro::Task<void> WebTransferGlue::pickWebTransferSharedFiles() {
    const auto alive = m_alive.token();
    // Without a session the phase reads inactive, so this test also covers a null session.
    if (webTransferPhase() != WebTransferSessionPhase::authorized || !m_options.pickFiles)
        co_return;
    QCoro::Task<QList<SelectedTransferFile>> picking = m_options.pickFiles();
    const QList<SelectedTransferFile> picked = co_await picking;
    // The token is tested first because the session pointer is itself a member. Picking nothing
    // changes nothing, so no notification follows.
    if (!alive || picked.isEmpty() || !m_options.session)
        co_return;
    for (const SelectedTransferFile& file : picked)
        m_options.session->addSharedFile(file.path, file.name, file.bytes);
    notify();
}

QCoro::Task<bool> WebTransferGlue::openWebTransferReceivedFile(WebTransferReceivedFile file) {
    if (file.path.isEmpty() || !m_options.launcher)
        co_return false;
    // A "no" from the host reveals the file instead; a failed call is false.
    QCoro::Task<bool> opening = m_options.launcher->openFile(file.path, TransferKind::file);
    // No member is used after this wait, so no alive token is needed.
    co_return co_await opening;
}

QCoro::Task<bool> WebTransferGlue::revealWebTransferReceivedFile(WebTransferReceivedFile file) {
    if (!m_options.launcher)
        co_return false;
    // An upload without a path still leads somewhere, to the storage location, whereas opening one
    // just returns false.
    QCoro::Task<bool> revealing = file.path.isEmpty() ? m_options.launcher->openStorageLocation()
                                                      : m_options.launcher->revealMessage(std::nullopt, file.path);
    co_return co_await revealing;
}

// Static and free of members, so the worker thread can finish it even if the object is destroyed
// meanwhile.
std::optional<QString> WebTransferGlue::moveIntoFolder(const QString& source, const QString& folder,
                                                       const QString& name) {
    const std::optional<QString> target = ReceivedFiles::reserveUnique(folder, name);
    if (!target)
        return std::nullopt;
    // The rename replaces the empty placeholder in one step, so the name is never free meanwhile.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(*target).constData()) == 0)
        return target;
    // A rename fails across file systems, for one; the bytes then go into the placeholder already
    // reserved.
    if (!copyInto(source, *target)) {
        QFile::remove(*target); // no partial file is left behind
        return std::nullopt;
    }
    // Reached only after a complete, flushed copy. The result is not checked, so a source that
    // cannot be deleted still counts as moved.
    QFile::remove(source);
    return target;
}

TransferMessage WebTransferGlue::uploadMessage(const WebTransferNotice::Upload& upload, const QString& path,
                                               qint64 bytes) {
    TransferMessage message;
    message.id = QStringLiteral("web-") + upload.id;
    message.contactId = QString::fromLatin1(kConversationId);
    message.kind = TransferKind::file;
    message.direction = TransferDirection::incoming;
    message.status = TransferStatus::received;
    // The time of receipt, not of recording, so a slow move does not shift the message.
    message.timestamp = DateTime::fromMicros(upload.receivedAtMicros);
    // The cleaned browser name is shown even when the stored file got another name because this
    // one was taken.
    message.fileName = WebTransferNames::cleanUploadName(upload.name);
    message.bytes = bytes;
    message.localPath = path;
    return message;
}

QCoro::Task<void> WebTransferGlue::recordUpload(WebTransferNotice::Upload upload) {
    const auto alive = m_alive.token();
    // These stay in force when the move is skipped or fails, so the message is recorded all the
    // same and points to where the upload first lay.
    QString path = upload.path;
    qint64 bytes = upload.bytes;
    if (QFileInfo(upload.path).isFile() && m_options.fileReceiveFolder) {
        // The browser's name, cleaned by the session's own rule, names the received file.
        const QString name = ReceivedFiles::withSafeSeparators(WebTransferNames::cleanUploadName(upload.name));
        // Asked for here, before the worker starts; the lambda captures only copies and never
        // reads members.
        const QString folder = m_options.fileReceiveFolder();
        // A copy across volumes can take long: off the event loop.
        QFuture<std::optional<QString>> moving =
            QtConcurrent::run([source = upload.path, folder, name]() { return moveIntoFolder(source, folder, name); });
        const std::optional<QString> target = co_await moving;
        if (!alive)
            co_return;
        if (target) {
            path = *target;
            const QFileInfo stored(*target);
            if (stored.exists()) {
                // The size on disk replaces the reported one, so the session and the message agree
                // with the stored file.
                bytes = stored.size();
                if (m_options.session)
                    m_options.session->updateReceivedFileLocation(upload.id, path, bytes);
            }
        }
    }
    // Without a history the upload may have been moved, but no message, signal or notification
    // follows.
    if (!m_options.history)
        co_return;
    // Prepending keeps the latest recorded upload at the front of the conversation.
    m_options.history->data().messages[QString::fromLatin1(kConversationId)].prepend(
        uploadMessage(upload, path, bytes));
    QCoro::Task<bool> saving = m_options.history->saveAndWait();
    co_await saving;
    if (!alive)
        co_return;
    if (m_options.refreshStorage) {
        QCoro::Task<void> refreshing = m_options.refreshStorage();
        co_await refreshing;
        if (!alive)
            co_return;
    }
    // Must match the id built in uploadMessage, so that a receiver can find the message: upload
    // "42" gives "web-42" in both.
    emit uploadRecorded(QStringLiteral("web-") + upload.id);
    notify();
}
