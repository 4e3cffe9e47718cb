// The browser transfer's request handling: any bytes a browser (or anything else on the LAN)
// sends on one connection are served by the real handler inside libmicrohttpd without a crash,
// without a file outside the incoming folder, and the connection always ends.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdint>

#include "fuzz_check.h"
#include "services/web_transfer/web_transfer_request_handler.h"
#include "services/web_transfer/web_transfer_session_access.h"
#include "utils/clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Rounds of the server's work for one connection: far more than any request needs.
constexpr int kMaxRounds = 20000;

// Stands in for the session with fixed answers and state in memory. A join request moves the phase
// to pendingAuth, which later requests of the same input then see until reset() puts it back.
class FakeSession final : public WebTransferSessionAccess {
public:
    explicit FakeSession(const QString& root) : m_incoming(root + QStringLiteral("/incoming")) {
        QDir().mkpath(m_incoming);
        const QString shared = root + QStringLiteral("/shared.txt");
        QFile file(shared);
        if (file.open(QIODevice::WriteOnly))
            file.write("shared bytes");
        // The 12 is the length of "shared bytes" (6 + 1 + 5), so the text and the number must
        // change together.
        m_shared.append(WebTransferSharedFile{QStringLiteral("s1"), QStringLiteral("shared.txt"), 12, shared});
    }
    std::optional<QString> token() const override { return QStringLiteral("ABC234"); }
    WebTransferSessionPhase phase() const override { return m_phase; }
    const QList<WebTransferSharedFile>& sharedFiles() const override { return m_shared; }
    const QList<WebTransferReceivedFile>& receivedFiles() const override { return m_received; }
    std::optional<QString> incomingDirectory() const override { return m_incoming; }
    // The counter is raised first and written in base 36: the first id is "f1", the tenth "fa",
    // the 36th "f10". reset() leaves it running, so ids do not repeat between inputs of one
    // process.
    QString generateFileId() override { return QStringLiteral("f") + QString::number(++m_nextId, 36); }
    void requestJoin(const WebTransferJoinRequest&) override { m_phase = WebTransferSessionPhase::pendingAuth; }
    void addReceivedFile(const WebTransferReceivedFile& file) override {
        // The file's parent must be the incoming folder itself: a path in a subfolder such as
        // incoming/x/a.txt has the parent incoming/x and aborts.
        FUZZ_CHECK(QFileInfo(file.path).absolutePath() == QFileInfo(m_incoming).absoluteFilePath());
        m_received.append(file);
    }

    // Back to an authorized session with an empty incoming folder, so inputs do not add up.
    void reset() {
        m_phase = WebTransferSessionPhase::authorized;
        m_received.clear();
        QDir incoming(m_incoming);
        // Hidden is needed for names that start with a dot, which would otherwise stay for the
        // next input.
        for (const QString& name : incoming.entryList(QDir::Files | QDir::Hidden | QDir::System))
            incoming.remove(name);
    }

private:
    QString m_incoming;
    QList<WebTransferSharedFile> m_shared;
    QList<WebTransferReceivedFile> m_received;
    WebTransferSessionPhase m_phase = WebTransferSessionPhase::authorized;
    qint64 m_nextId = 0;
};

// Members are built in declaration order, and each initializer uses earlier ones: session needs
// root, handler needs session and clock, handlers needs handler. The daemon keeps this as its
// callback argument, so the object must stay in place.
struct Server {
    QTemporaryDir root;
    ManualClock clock;
    FakeSession session{root.path()};
    WebTransferRequestHandler handler{session, clock, WebTransferGuessLimiter::Limits{}, 0};
    MhdLoopServer::Handlers handlers = handler.handlers();
    MHD_Daemon* daemon = nullptr;

    Server() {
        // Without a listening socket, connections enter only through MHD_add_connection, and with
        // no threading flag the work happens inside MHD_run. The memory limit is passed as size_t
        // because the variadic call does not convert a plain int.
        daemon = MHD_start_daemon(MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &Server::onAccess, this,
                                  MHD_OPTION_NOTIFY_COMPLETED, &Server::onCompleted, this,
                                  MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t{256 * 1024}, MHD_OPTION_END);
        FUZZ_CHECK(daemon != nullptr);
    }

    static MHD_Result onAccess(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                               const char* uploadData, size_t* uploadDataSize, void** state) {
        return static_cast<Server*>(self)->handlers.access(connection, url, method, uploadData, uploadDataSize, state);
    }
    static void onCompleted(void* self, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code) {
        static_cast<Server*>(self)->handlers.completed(connection, state, code);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One daemon and handler serve every input of the process; only the session is reset between
    // them.
    static Server server;
    server.session.reset();
    int fds[2];
    // fds[0] goes to the daemon, which closes it; fds[1] plays the browser. That end is
    // non-blocking because one thread drives both sides, and a blocking call would wait for a
    // server that cannot run.
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // A socket pair has no IP address, so the daemon is told a made-up IPv4 peer.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(50000);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(MHD_add_connection(server.daemon, fds[0], reinterpret_cast<sockaddr*>(&peer), sizeof peer) == MHD_YES);

    std::size_t written = 0;
    bool closedByServer = false;
    char answer[16 * 1024];
    for (int round = 0; round < kMaxRounds && !closedByServer; ++round) {
        if (written < size) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would kill the process.
            const ssize_t n = ::send(fds[1], data + written, size - written, MSG_NOSIGNAL);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN)
                written = size; // the server closed early
            // Closing only the write side ends the request stream while the answer can still be
            // read. An empty input never enters this branch, so the one below does it in round 0.
            if (written == size)
                ::shutdown(fds[1], SHUT_WR);
        } else if (size == 0 && round == 0) {
            ::shutdown(fds[1], SHUT_WR);
        }
        MHD_run(server.daemon);
        // Empties the socket each round so that a long answer does not stall on a full buffer.
        // EAGAIN only means nothing more for now; 0 or another error means the connection ended.
        for (;;) {
            const ssize_t n = ::recv(fds[1], answer, sizeof answer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                closedByServer = true;
            if (n <= 0)
                break;
        }
    }
    ::close(fds[1]);
    FUZZ_CHECK(closedByServer);
    // Nothing may be written beside the incoming folder and the shared file.
    const QStringList top = QDir(server.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // entryList sorts by name by default, so the expected order is fixed. A missing entry aborts
    // just as an extra one does.
    FUZZ_CHECK(top == (QStringList{QStringLiteral("incoming"), QStringLiteral("shared.txt")}));
    return 0;
}
