/*
 * Runs one browser-transfer session at a time: start() finds a LAN address, prepares the upload
 * folder and opens the HTTP server before it fills in the session fields; stop() closes the server
 * and clears them. The request handler works on the same fields through HandlerAccess. Changes are
 * announced through send(), which queues the event on this object, so listeners run later from the
 * event loop and not inside the changing call. dispose() queues the closing notice behind the
 * events already sent.
 */
#include "services/web_transfer/web_transfer_session_service.h"

#include <QDir>
#include <QFileInfo>

#include "services/web_transfer/web_transfer_names.h"
#include "services/web_transfer/web_transfer_request_handler.h"
#include "services/web_transfer/web_transfer_session_access.h"

namespace {
// Codes are read aloud and typed: no I, O, 0 or 1.
constexpr char kCodeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// Must equal the length of kCodeAlphabet, 24 letters plus 8 digits: generateToken() uses it as the
// exclusive bound of its index, so a larger value would read the terminating zero or past it.
constexpr int kCodeAlphabetSize = 32;
constexpr int kCodeLength = 6;
} // namespace

// The session as its request handler sees it.
class WebTransferSessionService::HandlerAccess final : public WebTransferSessionAccess {
public:
    explicit HandlerAccess(WebTransferSessionService& session) : m_session(session) {}

    std::optional<QString> token() const override { return m_session.m_token; }
    WebTransferSessionPhase phase() const override { return m_session.m_phase; }
    // A reference to the session's own list: start() and stop() clear it, and adding a file may
    // move its elements.
    const QList<WebTransferSharedFile>& sharedFiles() const override { return m_session.m_sharedFiles; }
    const QList<WebTransferReceivedFile>& receivedFiles() const override { return m_session.m_receivedFiles; }
    std::optional<QString> incomingDirectory() const override { return m_session.m_incomingDirectory; }
    QString generateFileId() override { return m_session.generateFileId(); }

    // Leaves the authorized phase, so addSharedFile() ignores files until resolveJoinRequest()
    // approves. A second request replaces the pending one.
    void requestJoin(const WebTransferJoinRequest& request) override {
        m_session.m_pendingJoin = request;
        m_session.m_phase = WebTransferSessionPhase::pendingAuth;
        m_session.send(WebTransferJoinRequested{});
        m_session.send(WebTransferSessionChanged{});
    }

    void addReceivedFile(const WebTransferReceivedFile& file) override {
        m_session.m_receivedFiles.append(file);
        m_session.send(WebTransferFileUploaded{file});
        m_session.send(WebTransferSessionChanged{});
    }

private:
    WebTransferSessionService& m_session;
};

// m_access has to be declared before m_handler, which is built from it, and both after m_options,
// which the initialisers read once the argument has been moved away.
WebTransferSessionService::WebTransferSessionService(WebTransferSessionOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_random(QRandomGenerator::system()),
      m_access(std::make_unique<HandlerAccess>(*this)),
      m_handler(std::make_unique<WebTransferRequestHandler>(*m_access, *m_options.clock, m_options.guessLimits,
                                                            m_options.freeSpaceReserveBytes)) {}

WebTransferSessionService::~WebTransferSessionService() {
    // The server's completion handlers use the request handler: close it first.
    if (m_server)
        m_server->close();
    m_server.reset();
}

// What can fail works on locals; the members change only once the server listens, so an early
// return leaves them as they were.
bool WebTransferSessionService::start(const QString& dataFolder) {
    if (m_server)
        return false;
    std::optional<QString> address;
    // An exception from the interface source or the resolver counts as having no address.
    try {
        address = WebTransferLanAddress::resolveLanIPv4(m_options.interfaces ? m_options.interfaces()
                                                                             : QList<WebTransferInterface>{});
    } catch (...) {
        address.reset();
    }
    if (!address)
        return false;

    // The folder comes first, so a session never runs without a place for its uploads.
    const QString incoming = QDir(dataFolder).filePath(QStringLiteral(".web_transfer/incoming"));
    if (!QDir().mkpath(incoming) || !QFileInfo(incoming).isDir())
        return false;

    auto server = std::make_unique<MhdLoopServer>(m_handler->handlers());
    auto result = server->listen(m_options.bindAddress, m_options.port, m_options.limits);
    // Only a socket error on a fixed port gets a second try. Port 0 lets the system choose, so the
    // real port is read back from the server afterwards.
    if (result == MhdLoopServer::ListenResult::socketError && m_options.port != 0) {
        result = server->listen(m_options.bindAddress, 0, m_options.limits);
    }
    if (result != MhdLoopServer::ListenResult::listening)
        return false;

    m_port = server->port();
    m_server = std::move(server);
    m_lanAddress = address;
    m_token = generateToken();
    m_phase = WebTransferSessionPhase::authorized;
    m_pendingJoin.reset();
    m_sharedFiles.clear();
    m_receivedFiles.clear();
    m_incomingDirectory = QFileInfo(incoming).absoluteFilePath();
    m_handler->sessionStarted();
    send(WebTransferSessionChanged{});
    return true;
}

void WebTransferSessionService::stop() {
    // The fields are reset after close(), so completion handlers that run during it can still read
    // the session.
    if (auto server = std::move(m_server))
        server->close(); // cut uploads delete their partial files here
    reset();
    send(WebTransferSessionChanged{});
}

void WebTransferSessionService::reset() {
    m_server.reset();
    m_token.reset();
    m_lanAddress.reset();
    m_port = 0;
    m_phase = WebTransferSessionPhase::inactive;
    m_pendingJoin.reset();
    m_sharedFiles.clear();
    m_receivedFiles.clear();
    m_incomingDirectory.reset();
}

// The change sent by stop() still goes out because m_eventsClosing is set after it; a repeated
// call queues no second closing.
void WebTransferSessionService::dispose() {
    stop();
    if (m_eventsClosing)
        return;
    m_eventsClosing = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_eventsClosed)
                return;
            m_eventsClosed = true;
            emit eventsClosed();
        },
        Qt::QueuedConnection);
}

std::optional<QString> WebTransferSessionService::sessionUrl() const {
    if (!m_lanAddress || !m_token || m_port == 0)
        return std::nullopt;
    return QStringLiteral("http://%1:%2/s/%3").arg(*m_lanAddress).arg(m_port).arg(*m_token);
}

void WebTransferSessionService::addSharedFile(const QString& path, const QString& name, qint64 bytes) {
    if (m_phase != WebTransferSessionPhase::authorized)
        return;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return;
    m_sharedFiles.append(WebTransferSharedFile{generateFileId(), name, bytes, info.absoluteFilePath()});
    send(WebTransferSessionChanged{});
}

// Keeps the id, name and time of receipt. An unknown id changes and announces nothing.
void WebTransferSessionService::updateReceivedFileLocation(const QString& id, const QString& path, qint64 bytes) {
    for (auto& file : m_receivedFiles) {
        if (file.id != id)
            continue;
        file = WebTransferReceivedFile{file.id, file.name, bytes, path, file.receivedAtMicros};
        send(WebTransferSessionChanged{});
        return;
    }
}

void WebTransferSessionService::resolveJoinRequest(bool approved) {
    if (m_phase != WebTransferSessionPhase::pendingAuth)
        return;
    m_phase = approved ? WebTransferSessionPhase::authorized : WebTransferSessionPhase::rejected;
    m_pendingJoin.reset();
    send(WebTransferSessionChanged{});
}

void WebTransferSessionService::send(WebTransferEvent event) {
    if (m_eventsClosing)
        return;
    // With `this` as context, Qt drops the queued call if the session is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, event = std::move(event)] {
            if (!m_eventsClosed)
                emit eventEmitted(event);
        },
        Qt::QueuedConnection);
}

QString WebTransferSessionService::generateFileId() {
    return WebTransferNames::toBase36(m_options.ids->nextMicros());
}

QString WebTransferSessionService::generateToken() {
    QString code;
    // bounded(32) gives 0 to 31, so six draws allow 32^6 = 1,073,741,824 codes.
    for (int i = 0; i < kCodeLength; ++i)
        code += QLatin1Char(kCodeAlphabet[m_random->bounded(kCodeAlphabetSize)]);
    return code;
}
