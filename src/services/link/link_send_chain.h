#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

#include "services/link/link_socket.h"
#include "utils/async_guard.h"
#include "utils/serial_chain.h"

class LinkReader;
class LinkSockets;
struct LinkServiceOptions;

// How the link service writes: the chained sends of each peer, one after another in the order they
// were queued, each on the peer's socket of its turn and flushed; flushed and plain writes outside
// the chain. Every packet goes to the socket in one piece, so lines never interleave. A write that
// fails ends its link (its lines read before still count as the peer's).
class LinkSendChain final {
public:
    LinkSendChain(const LinkServiceOptions& options, LinkSockets& sockets, LinkReader& reader);
    LinkSendChain(const LinkSendChain&) = delete;
    LinkSendChain& operator=(const LinkSendChain&) = delete;

    // Queued behind the peer's last chained send; true when its turn wrote and flushed it.
    QCoro::Task<bool> send(QString peerId, QByteArray line, QString type);
    // Written at once on this socket and flushed; `logFailure`: a failure goes to the log.
    QCoro::Task<bool> writeFlushed(LinkSocketPtr socket, QByteArray line, QString type, bool logFailure);
    // Added whole behind whatever the socket holds, without waiting for it to go out.
    void writeDirect(const LinkSocketPtr& socket, const QByteArray& line);
    // So many chained sends of the peer are unfinished that its link is not read meanwhile.
    bool backlogged(const QString& peerId) const;
    // Nothing more is sent; chained sends not run yet report false.
    void dispose();

private:
    QCoro::Task<void> step(AliveFlag::Token alive, QString peerId, QByteArray line, QString type,
                           std::shared_ptr<bool> result);
    void noteSendDone(const QString& peerId);

    const LinkServiceOptions& m_options;
    LinkSockets& m_sockets;
    LinkReader& m_reader;
    SerialChain m_chains;
    QHash<QString, int> m_queued; // chained sends not finished yet, per peer
    bool m_disposed = false;
    AliveFlag m_alive;
};
