/*
 * Answers the HTTP requests of the browser-transfer server on top of libmicrohttpd, which calls in
 * several times for one request. The first call routes it by path and method, and nearly every
 * route queues its answer right there; only an accepted upload stays open, takes its body piece by
 * piece and is answered at the end. A request object kept in the library's state pointer carries
 * the open file between those calls and is freed when the request completes. Pages and API calls
 * both compare the code with the session's, and wrong codes count against the client's address in
 * one shared guess limiter.
 */
#include "services/web_transfer/web_transfer_request_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStorageInfo>
#include <memory>

#include "services/web_transfer/web_transfer_names.h"
#include "services/web_transfer/web_transfer_page.h"
#include "services/web_transfer/web_transfer_session_access.h"
#include "utils/clock.h"
#include "utils/json_file.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// Free space is looked at again after this many bytes of one upload were written.
constexpr qint64 kSpaceCheckIntervalBytes = 8LL * 1024 * 1024;
// Bytes read from disk per step of a download: few system calls, small beside a file.
constexpr size_t kDownloadBlockBytes = 256 * 1024;
// What a download keeps queued in its socket beyond what is in flight.
constexpr int kDownloadUnsentBytes = 64 * 1024;
// Both prefixes end in a slash, so what follows the download prefix is the bare file id.
constexpr char kApiPrefix[] = "/api/";
constexpr char kDownloadPrefix[] = "/api/download/";

// X-Filename has to be listed because a browser asks by an OPTIONS request before a cross-origin
// call may send it; route() answers that request with these same headers.
void addCors(MHD_Response* response) {
    MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
    MHD_add_response_header(response, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    MHD_add_response_header(response, "Access-Control-Allow-Headers", "Content-Type, X-Filename");
}

// A null contentType is for answers without a body, such as the one to OPTIONS.
MHD_Result queue(MHD_Connection* connection, unsigned status, const QByteArray& body, const char* contentType,
                 bool cors) {
    // The library copies the bytes here, so callers may pass a temporary body.
    MHD_Response* response = MHD_create_response_from_buffer(
        static_cast<size_t>(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    if (cors)
        addCors(response);
    if (contentType)
        MHD_add_response_header(response, "Content-Type", contentType);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    // Gives up only our reference; the library holds its own until the answer is sent.
    MHD_destroy_response(response);
    return result;
}

MHD_Result json(MHD_Connection* connection, unsigned status, const Json& body) {
    return queue(connection, status, dumpJsonBytes(body), "application/json; charset=utf-8", true);
}

// The page looks at both the HTTP status and "ok", so a refusal has to carry an error status as
// well as ok = false.
MHD_Result failure(MHD_Connection* connection, unsigned status, const char* code) {
    return json(connection, status, Json{{"ok", false}, {"error", code}});
}

MHD_Result plainText(MHD_Connection* connection, unsigned status, const char* text) {
    return queue(connection, status, QByteArray(text), "text/plain; charset=utf-8", false);
}

// Plain text, not JSON: the page's api() turns a body it can't parse into an empty object and goes
// by the status.
MHD_Result internalError(MHD_Connection* connection) {
    return plainText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error");
}

// Serves as the key of the guess limiter, so it leaves out the port: a client that opens a new
// connection keeps its count. Clients whose address can't be read all share the key "browser".
QString remoteAddressOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return QStringLiteral("browser");
    const QHostAddress address(info->client_addr);
    return address.isNull() ? QStringLiteral("browser") : address.toString();
}

// Reads query arguments as well as headers, depending on kind. An absent value and an empty one
// both come back empty, so a caller that must tell them apart has to look the value up itself.
QByteArray header(MHD_Connection* connection, MHD_ValueKind kind, const char* key) {
    const char* value = MHD_lookup_connection_value(connection, kind, key);
    return value ? QByteArray(value) : QByteArray();
}

// The open file of one download.
struct DownloadSource {
    // Owned by this object from its creation; free() closes it.
    int fd;

    // Reads at the position the library names, so no file offset has to be kept. A short read is
    // fine, since the library asks again from where it ended. Zero bytes means the file ended
    // before the announced size, which counts as an error here.
    static ssize_t read(void* cls, uint64_t position, char* buffer, size_t max) {
        auto* self = static_cast<DownloadSource*>(cls);
        const ssize_t n = ::pread(self->fd, buffer, max, static_cast<off_t>(position));
        if (n > 0)
            return n;
        // A file that shrank or failed while being sent: the answer cannot be completed.
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    // Run by the library when the last reference to the response goes, or by handleDownload()
    // itself when no response could be created.
    static void free(void* cls) {
        auto* self = static_cast<DownloadSource*>(cls);
        ::close(self->fd);
        delete self;
    }
};

// Leaves out the local path that shared and received files also carry; the browser refers to a
// file by its id.
Json fileObject(const QString& id, const QString& name, qint64 bytes) {
    return Json{{"id", toStd(id)}, {"name", toStd(name)}, {"bytes", bytes}};
}

} // namespace

// Per-request state kept by libmicrohttpd between the calls of one request.
struct WebTransferRequestHandler::Request {
    // Set by the first call, which brings the headers but no body.
    bool routed = false;
    // True from the moment beginUpload() has opened the file until the upload is answered or an
    // exception ends it.
    bool uploading = false;
    // Stays set once a write or space check fails, so later pieces are ignored and finishUpload()
    // reports the failure.
    bool uploadFailed = false;
    QString id;
    QString name;
    QString path;
    // Non-null means an unfinished file that is still to be removed; finishUpload() resets it to
    // keep the file.
    std::unique_ptr<QFile> file;
    qint64 written = 0;
    // Starts again from zero at each space check.
    qint64 writtenSinceSpaceCheck = 0;

    // An upload that did not finish leaves nothing behind.
    void discardUpload() {
        // Does nothing without a file, so it may be called repeatedly and after a finished upload.
        if (file) {
            file->close();
            QFile::remove(path);
            file.reset();
        }
    }
};

// The limiter runs on the same clock that stamps received files. The reserve is the free space
// that must remain after an upload.
WebTransferRequestHandler::WebTransferRequestHandler(WebTransferSessionAccess& session, const Clock& clock,
                                                     WebTransferGuessLimiter::Limits guessLimits,
                                                     qint64 freeSpaceReserveBytes)
    : m_session(session), m_clock(clock), m_freeSpaceReserveBytes(freeSpaceReserveBytes),
      m_guesses(clock, guessLimits) {}

WebTransferRequestHandler::~WebTransferRequestHandler() = default;

// Both callbacks capture this, so the handler must outlive the server that holds them.
MhdLoopServer::Handlers WebTransferRequestHandler::handlers() {
    return MhdLoopServer::Handlers{
        [this](MHD_Connection* c, const char* url, const char* method, const char* data, size_t* size, void** s) {
            return access(c, url, method, data, size, s);
        },
        [this](MHD_Connection* c, void** s, MHD_RequestTerminationCode code) { completed(c, s, code); },
    };
}

// Called first with the headers, then once per piece of body, then with a size of zero when the
// body is complete. For an upload these steps are beginUpload(), receiveUpload() and
// finishUpload().
MHD_Result WebTransferRequestHandler::access(MHD_Connection* connection, const char* url, const char* method,
                                             const char* uploadData, size_t* uploadDataSize, void** state) {
    auto* request = static_cast<Request*>(*state);
    if (!request) {
        request = new Request;
        *state = request;
    }
    try {
        if (!request->routed) {
            // Set before routing, so that a route that throws isn't run a second time.
            request->routed = true;
            return route(connection, QByteArray(url ? url : ""), QByteArray(method ? method : ""), *request);
        }
        if (*uploadDataSize > 0) {
            if (request->uploading)
                receiveUpload(*request, uploadData, *uploadDataSize);
            *uploadDataSize = 0; // a body nobody asked for is read and dropped
            return MHD_YES;
        }
        if (request->uploading)
            return finishUpload(connection, *request);
        // Reached only by requests that were answered earlier: route() queues a response on every
        // path except an accepted upload.
        return MHD_YES;
    } catch (...) {
        // Exceptions must not pass into the C library, so they end here as a 500 answer, and a
        // partly written file is removed first.
        request->discardUpload();
        request->uploading = false;
        return internalError(connection);
    }
}

void WebTransferRequestHandler::completed(MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    auto* request = static_cast<Request*>(*state);
    *state = nullptr;
    // A connection can end before access() ever ran for the request, which leaves no state to
    // free.
    if (!request)
        return;
    // Still open: the upload was cut (client gone, time-out or the session stopped).
    request->discardUpload();
    delete request;
}

// OPTIONS is answered first, for any path and without a code, because a browser's preflight
// request doesn't carry the headers it asks about. Other methods on a page path end in the plain
// 404.
MHD_Result WebTransferRequestHandler::route(MHD_Connection* connection, const QByteArray& path,
                                            const QByteArray& method, Request& request) {
    if (method == "OPTIONS")
        return queue(connection, MHD_HTTP_OK, {}, nullptr, true);
    if (method == "GET" && (path == "/" || path.startsWith("/s/")))
        return servePage(connection, path);
    if (path.startsWith(kApiPrefix))
        return handleApi(connection, path, method, request);
    return plainText(connection, MHD_HTTP_NOT_FOUND, "Not Found");
}

MHD_Result WebTransferRequestHandler::servePage(MHD_Connection* connection, const QByteArray& path) {
    // "/s/AB12" gives AB12; "/" gives an empty code, which gets the invalid page without counting
    // as a guess.
    const QByteArray code = path.startsWith("/s/") ? path.mid(3).trimmed() : QByteArray();
    if (!code.isEmpty()) {
        const QString remote = remoteAddressOf(connection);
        // While an address is blocked even the right code gets the invalid page, and further tries
        // are not recorded.
        if (!m_guesses.isBlocked(remote)) {
            if (isCurrentCode(code)) {
                // isCurrentCode() returned true, so the token is present and may be dereferenced.
                return queue(connection, MHD_HTTP_OK, WebTransferPage::joinPageHtml(*m_session.token()),
                             "text/html; charset=utf-8", true);
            }
            m_guesses.recordFailure(remote);
        }
    }
    return queue(connection, MHD_HTTP_NOT_FOUND, WebTransferPage::invalidSessionPageHtml(), "text/html; charset=utf-8",
                 true);
}

// Checks run from general to specific: blocked address, code, then path, method and phase. Status
// and join answer before the session is authorized, because the browser has to learn the phase
// from them.
MHD_Result WebTransferRequestHandler::handleApi(MHD_Connection* connection, const QByteArray& path,
                                                const QByteArray& method, Request& request) {
    const QString remote = remoteAddressOf(connection);
    if (m_guesses.isBlocked(remote))
        return failure(connection, MHD_HTTP_FORBIDDEN, "invalid_token");
    const QByteArray token = header(connection, MHD_GET_ARGUMENT_KIND, "token");
    if (!isCurrentCode(token)) {
        // A request without a token is refused but isn't held against the address as a guess.
        if (!token.isEmpty())
            m_guesses.recordFailure(remote);
        return failure(connection, MHD_HTTP_FORBIDDEN, "invalid_token");
    }
    const bool authorized = m_session.phase() == WebTransferSessionPhase::authorized;
    if (path == "/api/status") {
        if (method != "GET")
            return failure(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method_not_allowed");
        return json(connection, MHD_HTTP_OK,
                    Json{{"ok", true},
                         {"phase", toStd(webTransferSessionPhaseName(m_session.phase()))},
                         {"sharedCount", m_session.sharedFiles().size()},
                         {"uploadedCount", m_session.receivedFiles().size()}});
    }
    if (path == "/api/join") {
        if (method != "POST")
            return failure(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method_not_allowed");
        return handleJoin(connection);
    }
    if (path == "/api/files") {
        if (method != "GET")
            return failure(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method_not_allowed");
        if (!authorized)
            return failure(connection, MHD_HTTP_FORBIDDEN, "not_authorized");
        // "files" are those offered for download, "uploaded" those this session has received.
        Json files = Json::array();
        for (const auto& file : m_session.sharedFiles())
            files.push_back(fileObject(file.id, file.name, file.bytes));
        Json uploaded = Json::array();
        for (const auto& file : m_session.receivedFiles()) {
            uploaded.push_back(fileObject(file.id, file.name, file.bytes));
        }
        return json(connection, MHD_HTTP_OK, Json{{"ok", true}, {"files", files}, {"uploaded", uploaded}});
    }
    if (path == "/api/upload") {
        if (method != "POST")
            return failure(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method_not_allowed");
        return beginUpload(connection, request);
    }
    if (path.startsWith(kDownloadPrefix) && method == "GET") {
        // sizeof counts the terminating zero, so 15 - 1 = 14 characters are cut and
        // "/api/download/abc" gives "abc".
        return handleDownload(connection, QString::fromUtf8(path.mid(int(sizeof kDownloadPrefix) - 1)));
    }
    return failure(connection, MHD_HTTP_NOT_FOUND, "not_found");
}

// Only an inactive session passes a join request on; in the other phases the call just reports
// where things stand, so repeating it while a decision is pending doesn't ask again.
MHD_Result WebTransferRequestHandler::handleJoin(MHD_Connection* connection) {
    switch (m_session.phase()) {
    case WebTransferSessionPhase::authorized:
        return json(connection, MHD_HTTP_OK, Json{{"ok", true}, {"phase", "authorized"}});
    case WebTransferSessionPhase::pendingAuth:
        return json(connection, MHD_HTTP_ACCEPTED, Json{{"ok", true}, {"phase", "pendingAuth"}});
    case WebTransferSessionPhase::rejected:
        return json(connection, MHD_HTTP_FORBIDDEN, Json{{"ok", false}, {"phase", "rejected"}, {"error", "rejected"}});
    case WebTransferSessionPhase::inactive:
        break;
    }
    m_session.requestJoin(WebTransferJoinRequest{remoteAddressOf(connection),
                                                 QString::fromUtf8(header(connection, MHD_HEADER_KIND, "User-Agent"))});
    return json(connection, MHD_HTTP_ACCEPTED, Json{{"ok", true}, {"phase", "pendingAuth"}});
}

// Everything that can refuse the upload is checked before the file is created, so a refusal leaves
// nothing on disk. On success no response is queued, which makes the library go on to deliver the
// body.
MHD_Result WebTransferRequestHandler::beginUpload(MHD_Connection* connection, Request& request) {
    if (m_session.phase() != WebTransferSessionPhase::authorized) {
        return failure(connection, MHD_HTTP_FORBIDDEN, "not_authorized");
    }
    if (!m_session.incomingDirectory())
        return failure(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "storage_unavailable");
    const char* rawName = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Filename");
    // Without the header the default name takes the same way as a sent one. A malformed name such
    // as "%G1" decodes to nothing and is answered with a plain 500.
    const auto decoded = WebTransferNames::decodeUriComponent(rawName ? QByteArray(rawName) : QByteArray("upload.bin"));
    if (!decoded)
        return internalError(connection);
    const QString name = WebTransferNames::cleanUploadName(*decoded);
    const QString folder = *m_session.incomingDirectory();

    bool lengthKnown = false;
    const qint64 announced = header(connection, MHD_HEADER_KIND, "Content-Length").toLongLong(&lengthKnown);
    // A body without a usable Content-Length counts as 0 here, so only the reserve itself is
    // checked; the repeated checks in receiveUpload() then watch its growth.
    if (!hasFreeSpace(folder, lengthKnown ? announced : 0)) {
        return failure(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "upload_failed");
    }

    request.id = m_session.generateFileId();
    request.name = name;
    // The id k3 and the name a.txt give the file k3_a.txt, while the browser is shown only a.txt.
    request.path = QDir(folder).filePath(WebTransferNames::storedUploadFileName(request.id, name));
    request.file = std::make_unique<QFile>(request.path);
    // Opened as new: an upload never writes into a file that is already there.
    if (!request.file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Reset without discardUpload(), which would delete by path and so could remove the file
        // that was already there.
        request.file.reset();
        return failure(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "upload_failed");
    }
    request.uploading = true;
    return MHD_YES; // the body follows in the next calls
}

void WebTransferRequestHandler::receiveUpload(Request& request, const char* data, size_t size) {
    if (request.uploadFailed || !request.file)
        return;
    const auto length = static_cast<qint64>(size);
    // A partial write counts as a failure, because the missing bytes would leave a gap in the
    // stored file.
    bool ok = request.file->write(data, length) == length;
    request.written += length;
    request.writtenSinceSpaceCheck += length;
    // With pieces of 64 KiB the space is looked at after every 128th piece, since 128 x 64 KiB = 8
    // MiB.
    if (ok && request.writtenSinceSpaceCheck >= kSpaceCheckIntervalBytes) {
        request.writtenSinceSpaceCheck = 0;
        ok = hasFreeSpace(QFileInfo(request.path).absolutePath(), 0);
    }
    if (!ok) {
        // The rest of the body is read and dropped; the answer goes out when it has arrived.
        request.uploadFailed = true;
        request.discardUpload();
    }
}

MHD_Result WebTransferRequestHandler::finishUpload(MHD_Connection* connection, Request& request) {
    request.uploading = false;
    if (request.uploadFailed || !request.file) {
        request.discardUpload();
        return failure(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "upload_failed");
    }
    // QFile buffers writes, so a full disk may show only now; the result is kept because the
    // upload counts as stored only if flush and close both succeed.
    const bool flushed = request.file->flush();
    request.file->close();
    const bool closed = flushed && request.file->error() == QFileDevice::NoError;
    // From here completed() finds no open file and leaves the stored one alone.
    request.file.reset();
    const QFileInfo info(request.path);
    if (!closed || !info.exists()) {
        QFile::remove(request.path);
        return failure(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "upload_failed");
    }
    const WebTransferReceivedFile received{request.id, request.name, info.size(), request.path, m_clock.wallMicros()};
    // Registered before the answer is queued, so the list the page loads after its upload already
    // has the file.
    m_session.addReceivedFile(received);
    return json(
        connection, MHD_HTTP_OK,
        Json{{"ok", true}, {"id", toStd(received.id)}, {"name", toStd(received.name)}, {"bytes", received.bytes}});
}

// The id from the URL is only compared with the shared files; the path that is opened comes from
// the matching entry.
MHD_Result WebTransferRequestHandler::handleDownload(MHD_Connection* connection, const QString& id) {
    if (m_session.phase() != WebTransferSessionPhase::authorized) {
        return failure(connection, MHD_HTTP_FORBIDDEN, "not_authorized");
    }
    const WebTransferSharedFile* shared = nullptr;
    for (const auto& file : m_session.sharedFiles()) {
        if (file.id == id) {
            shared = &file;
            break;
        }
    }
    if (!shared)
        return failure(connection, MHD_HTTP_NOT_FOUND, "file_not_found");
    const int fd = ::open(QFile::encodeName(shared->path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // A directory can be opened for reading too, so the type is checked, on the descriptor, so
    // that type and size belong to the very file that is sent.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return failure(connection, MHD_HTTP_NOT_FOUND, "file_not_found");
    }
    // Little unsent data waits in the socket, so the kernel sends it from our write rather than while it
    // handles the client's acknowledgements: on one host that work fell to the client and slowed it.
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        ::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kDownloadUnsentBytes,
                     sizeof kDownloadUnsentBytes);
    }
    // Streamed from the descriptor in large blocks; the descriptor is closed with the response.
    auto* source = new DownloadSource{fd};
    // The size is fixed here: bytes added to the file later are not sent, and a file that shrinks
    // ends the download with an error.
    MHD_Response* response =
        MHD_create_response_from_callback(static_cast<uint64_t>(status.st_size), kDownloadBlockBytes,
                                          &DownloadSource::read, source, &DownloadSource::free);
    if (!response) {
        // Without a response the library never took over the source, so it has to be freed here.
        DownloadSource::free(source);
        return internalError(connection);
    }
    addCors(response);
    MHD_add_response_header(response, "Content-Type", "application/octet-stream");
    MHD_add_response_header(response, "Content-Disposition",
                            WebTransferNames::contentDispositionHeader(shared->name).constData());
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

// Without a session code or with an empty input nothing matches. The given code goes second
// because the comparison's running time follows that argument's length.
bool WebTransferRequestHandler::isCurrentCode(const QByteArray& given) const {
    if (!m_session.token() || given.isEmpty())
        return false;
    return WebTransferNames::constantTimeEquals(m_session.token()->toUtf8(), given);
}

bool WebTransferRequestHandler::hasFreeSpace(const QString& folder, qint64 moreBytes) const {
    QStorageInfo storage(folder);
    storage.refresh();
    if (!storage.isValid())
        return true; // unknown: let the write itself fail
    // With 1000 MB available and a reserve of 500 MB, an upload of 300 MB passes (700 left) and
    // one of 600 MB doesn't (400 left).
    return storage.bytesAvailable() - moreBytes >= m_freeSpaceReserveBytes;
}
