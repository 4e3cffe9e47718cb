#pragma once

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "services/link/link_chunk_predecoder.h"
#include "services/link/link_line_framer.h"
#include "services/link/link_wait.h"

class QTcpSocket;
class QTimer;

// One socket the link service holds, bound to a peer or not: what its reading, its binding and
// its end keep. The service and its parts share it; it does nothing by itself.
struct LinkSocket {
    // Bytes taken from one socket per read, so one read never holds more than this in memory.
    static constexpr qint64 kReadBufferBytes = qint64{1} << 20;
#ifdef Q_OS_LINUX
    // What the socket reads by itself at a read notification: the reader takes the rest straight
    // from the kernel in the socket's turn.
    static constexpr qint64 kSocketBufferBytes = qint64{16} << 10;
#else
    static constexpr qint64 kSocketBufferBytes = kReadBufferBytes;
#endif

    // How a link ends once the lines it delivered are handled: the log event and its error, if any.
    struct End {
        QString event;
        QString error;
    };

    LinkSocket(QTcpSocket* s, qsizetype beforeHello, qsizetype afterHello, qsizetype otherAfterHello)
        : socket(s), framer(beforeHello, afterHello, otherAfterHello) {}

    // Bytes the far side sent that this side has not handled yet (read or still in the kernel).
    bool hasUnreadBytes() const;
    // The far side is that host, whichever family its address arrived in (the dual-stack server
    // maps IPv4 addresses).
    bool isFrom(const QHostAddress& host) const { return address.isEqual(host, QHostAddress::TolerantConversion); }

    QTcpSocket* socket;
    QString boundId;    // the peer this socket carries; empty until bound
    QString expectedId; // an outgoing socket's peer, until that peer's hello arrives
    bool accepted = false;
    bool helloSent = false;
    bool closing = false; // answered a probe or found itself: no more lines are read
    bool retired = false; // lost to another socket of its peer: read only, while it lingers
    bool destroyed = false;
    LinkLineFramer framer;
    LinkChunkPredecoder predecoder; // the chunk payload of the unfinished line, decoded as it arrives
    std::deque<QByteArray> pendingLines; // read, not handled yet: handled in later turns, in order
    qsizetype pendingBytes = 0;
    // A long line parsed on the worker: nothing more of this socket is handled until its result is.
    bool parsing = false;
    qsizetype parsingLine = 0; // that line's length: held until its result is in
    bool turnQueued = false;   // waits in the turn queue
    bool inTurn = false;       // its turn runs (and may be delivering its events)
    bool heldForSends = false; // not read until the peer takes more of its answers, or the state takes its lines
    bool helloGraced = false;  // its hello timer waited once more for bytes it had sent in time
    std::optional<End> farEnd; // the far side closed or failed: read what the socket holds, then end
    std::optional<End> ending; // reads nothing more; ends once the pending lines are handled
    std::int64_t lastActivity = 0; // steady ms of the last bytes read
    qsizetype messageLineBytes = 0; // the open line, when it is a "message" past the other types' bound
    qsizetype countedOpenBytes = 0; // this socket's share of the open line bytes of all links
    std::uint64_t acceptSerial = 0; // accepted sockets: the order they came in
    QHostAddress address;           // the far side, as it was when the socket connected
    std::int64_t parseLogWindowStart = 0;
    int parseLogsInWindow = 0;
    int parseLogsSuppressed = 0;
    QTimer* helloTimer = nullptr; // accepted sockets: closes one that never says hello
    QTimer* lingerTimer = nullptr; // retired sockets: closes one the far side has stopped using
    QPointer<LinkWait> helloWait; // outgoing sockets: the connect waiting for the hello
};

using LinkSocketPtr = std::shared_ptr<LinkSocket>;
// Every socket the service holds, by its state.
using LinkSocketSet = QHash<const LinkSocket*, LinkSocketPtr>;
