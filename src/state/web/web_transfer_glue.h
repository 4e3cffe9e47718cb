#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/selected_transfer_file.h"
#include "models/transfer_message.h"
#include "models/web_transfer_join_request.h"
#include "models/web_transfer_received_file.h"
#include "models/web_transfer_session_phase.h"
#include "models/web_transfer_shared_file.h"
#include "state/ports/web_transfer_port.h"
#include "utils/async_guard.h"

class FileLauncher;
class MessageHistoryPort;

// What the browser-transfer screen calls on the state: starting and stopping the session, its
// figures, offering files, answering a join request, opening and revealing uploads; and every
// upload recorded as a received message, its file moved into the receive folder for files.
class WebTransferGlue final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebTransferGlue)

public:
    // The conversation every browser upload is recorded in (no contact stands behind it).
    static constexpr const char* kConversationId = "web-transfer";
    // Bytes copied per read when an upload cannot be renamed into place.
    static constexpr qint64 kCopyChunkBytes = 1 << 20;

    struct Options {
        WebTransferPort* session = nullptr;
        MessageHistoryPort* history = nullptr;
        const FileLauncher* launcher = nullptr;
        QString dataFolder;
        std::function<QString()> fileReceiveFolder; // the receive folder for the kind file
        // The host's multi-file picker; errors other than a missing handler reach the caller.
        std::function<QCoro::Task<QList<SelectedTransferFile>>()> pickFiles;
        std::function<QCoro::Task<void>()> refreshStorage;
        std::function<void()> notify;
    };

    explicit WebTransferGlue(Options options, QObject* parent = nullptr);
    ~WebTransferGlue() override;

    bool webTransferActive() const;
    std::optional<QString> webTransferShortCode() const;
    std::optional<QString> webTransferUrl() const;
    WebTransferSessionPhase webTransferPhase() const;
    std::optional<WebTransferJoinRequest> pendingWebTransferJoin() const;
    QList<WebTransferSharedFile> webTransferSharedFiles() const;
    QList<WebTransferReceivedFile> webTransferReceivedFiles() const;

    // Throws when the application-data folder cannot be made.
    bool startWebTransferSession();
    void stopWebTransferSession();
    void resolveWebTransferJoin(bool approved);
    QCoro::Task<void> pickWebTransferSharedFiles();
    QCoro::Task<bool> openWebTransferReceivedFile(WebTransferReceivedFile file);
    QCoro::Task<bool> revealWebTransferReceivedFile(WebTransferReceivedFile file);

    // Moves the upload into the receive folder for files and records it first in "web-transfer".
    QCoro::Task<void> recordUpload(WebTransferNotice::Upload upload);

    // The history message of an upload stored at `path` with `bytes`.
    static TransferMessage uploadMessage(const WebTransferNotice::Upload& upload, const QString& path, qint64 bytes);
    // Moves `source` into `folder` under the first free name for `name`: a rename, else a copy
    // (a failed copy leaves nothing behind) and the source removed. The target's path, or none.
    static std::optional<QString> moveIntoFolder(const QString& source, const QString& folder, const QString& name);

signals:
    // An upload's message is in the history and saved.
    void uploadRecorded(const QString& messageId);

private:
    void notify() const;

    Options m_options;
    AliveFlag m_alive;
};
