#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>

#include "services/link/link_packet_codec.h"
#include "services/link/link_socket.h"
#include "utils/async_guard.h"

class LinkLineBudget;
class LinkSockets;
class QObject;
class QThreadPool;
struct LinkServiceOptions;

// How the link service reads its sockets: in turns, each bounded in lines, bytes and time, with one
// budget for all turns of a pass of the event loop, so one link never starves the others, a probe
// or the views; each read split into lines by the socket's framer, within the budget of all links'
// lines; long "message" lines parsed on a worker, one at a time, the link's later lines waiting for
// it. A socket that ends (the far side's close or error, a broken rule) is read to the end of the
// lines it delivered, then ended.
class LinkReader final {
public:
    // What the reader hands the service (each line's meaning, the events its lines made) and asks
    // of it (whether a peer's answers still wait to be taken).
    class Owner {
    public:
        virtual void applyLine(const LinkSocketPtr& socket, LinkLineResult line) = 0;
        // Events published and not delivered yet, while no delivery runs.
        virtual bool eventsWaiting() const = 0;
        virtual void deliverEvents() = 0;
        virtual bool answersBacklogged(const QString& peerId) const = 0;

    protected:
        ~Owner() = default;
    };

    LinkReader(const LinkServiceOptions& options, QString localPeerId, LinkSockets& sockets, LinkLineBudget& lines,
               Owner& owner, QObject* context);
    ~LinkReader();
    LinkReader(const LinkReader&) = delete;
    LinkReader& operator=(const LinkReader&) = delete;

    // Reads the socket from now on, as its bytes come and when it ends.
    void watch(const LinkSocketPtr& socket);
    // A turn for the socket now; false when the service went away meanwhile.
    bool readNow(const LinkSocketPtr& socket);
    // A turn for the socket behind every socket waiting for one.
    void scheduleTurn(const LinkSocketPtr& socket);
    // Reads nothing more; the socket ends once the lines it delivered are handled.
    void endAfterPending(const LinkSocketPtr& socket, const QString& event, const QString& error);
    // The peer took answers: its link, held back for them, is read again.
    void resumeHeld(const LinkSocketPtr& socket);
    // Inside a socket's read (events then go out at its end).
    bool reading() const { return m_readDepth > 0; }
    void dispose() { m_disposed = true; }

    int offLoopParses() const { return m_offLoopParses; }
    int deferredTurns() const { return m_deferredTurns; }
    int heldReads() const { return m_heldReads; }
    // The most one read took into an unfinished "message" line already long.
    qint64 mostReadIntoLongMessage() const { return m_mostReadIntoLongMessage; }

private:
    void runQueuedTurns();
    bool passSpent();
    void readTurn(const LinkSocketPtr& socket);
    // Delivers the events of the line just handled, inside its socket's turn; false when the
    // service or the socket is gone meanwhile.
    bool deliverInTurn(const LinkSocketPtr& socket);
    bool readHeld(const LinkSocketPtr& socket) const;
    void finishEnding(const LinkSocketPtr& socket);
    void endFarClosed(const LinkSocketPtr& socket);
    void accountOpenLine(const LinkSocketPtr& socket);
    void onSocketError(const LinkSocketPtr& socket);
    void onSocketDisconnected(const LinkSocketPtr& socket);
    void handleLine(const LinkSocketPtr& socket, QByteArray line, bool predecoded = false);
    void parseOffLoop(const LinkSocketPtr& socket, QByteArray line);
    void resumeAfterParse(const LinkSocketPtr& socket, const QString& peerId, LinkParsedLine parsed);
    void logParseFailure(const LinkSocketPtr& socket, const LinkLineResult& result);
    LinkLineContext lineContext(const LinkSocket& socket) const;

    const LinkServiceOptions& m_options;
    const QString m_localPeerId;
    LinkSockets& m_sockets;
    LinkLineBudget& m_lines;
    Owner& m_owner;
    QObject* m_context;
    // Sockets waiting for their next turn, in the order they gave up the last one.
    std::deque<std::weak_ptr<LinkSocket>> m_turnQueue;
    bool m_turnsScheduled = false;
    // The read turns of one pass of the event loop, over all sockets: once they have taken the
    // pass's budget, the sockets that still wait get their turns in a later pass.
    std::int64_t m_passStartedMs = -1; // steady ms; -1: no pass open
    qint64 m_passReadBytes = 0;        // read from the sockets in the open pass
    // One read buffer for every socket: reads never overlap on this one thread.
    QByteArray m_readBuffer;
    // Parses long lines off the loop, one at a time: what they build stays within one parse reserve.
    QThreadPool* m_parsePool = nullptr;
    int m_readDepth = 0; // inside a socket's read handler
    int m_deferredTurns = 0;
    int m_offLoopParses = 0;
    int m_heldReads = 0;
    qint64 m_mostReadIntoLongMessage = 0;
    bool m_disposed = false;
    AliveFlag m_alive;
};
