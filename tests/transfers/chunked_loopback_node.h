/*
 * Builds a node that sends and receives files over real sockets. The constructor blocks until the
 * link has started and the history has loaded, joins both to the chunked service through its
 * environment, and subscribes to link events last. After that, route takes every event:
 * acknowledgements, decisions and the sending side's pauses and resumes reach the service at once,
 * while the receiving steps are queued on a serial chain. Tear-down goes the other way, from the
 * events back to the link.
 */
#pragma once

// One side of a chunked transfer over a real link on loopback: the link service, a history and a
// receive folder of its own, the chunked file service, and a small router that hands the link's
// transfer packets to it as the application's router does. Shared by the loopback test and the
// chunked transfer bench.

#include <QDir>
#include <QHostAddress>
#include <chrono>
#include <memory>

#include <qcoro/qcorotask.h>

#include "models/discovered_peer.h"
#include "services/link/velmora_connection_service.h"
#include "state/files/managed_folders.h"
#include "state/history/message_history.h"
#include "state/ports/link_service_adapter.h"
#include "state/transfers/chunked/chunked_file_service.h"
#include "state/transfers/chunked/link_chunked_transfer_env.h"
#include "utils/serial_chain.h"

class ChunkedLoopbackNode {
public:
    // Two nodes need different folders, because the history and the received files both live below
    // this one. The port may stay 0, since asPeer reports the port read from the link and not this
    // argument.
    ChunkedLoopbackNode(const QString& peerId, const QString& folder,
                        const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0)
        : m_peerId(peerId), m_folder(folder), m_address(address) {
        using namespace std::chrono_literals;
        VelmoraConnectionService::Options options;
        options.preferredPort = port;
        options.listenAddresses = {address};
        options.connectTimeout = 2000ms;
        options.helloTimeout = 2000ms;
        auto service = std::make_unique<VelmoraConnectionService>(QStringLiteral("avatar.desktop"), QString(), peerId,
                                                                  QStringLiteral("sd-") + peerId, peerId, options);
        m_link = std::make_unique<LinkServiceAdapter>(std::move(service));
        // waitFor runs an event loop until the task ends, so other events can be handled inside
        // this constructor.
        QCoro::waitFor(m_link->start());

        QDir().mkpath(receiveFolder());
        m_folders.setRoots(QStringLiteral("receive"), {receiveFolder()});
        MessageHistory::Options historyOptions;
        historyOptions.dataFolder = folder + QStringLiteral("/data");
        historyOptions.localPeerId = peerId;
        m_history = std::make_unique<MessageHistory>(std::move(historyOptions));
        QCoro::waitFor(m_history->load());

        LinkChunkedTransferEnv::Parts parts;
        parts.link = m_link.get();
        parts.history = m_history.get();
        parts.folders = &m_folders;
        // The callback keeps this pointer, so the node must stay at its address. It can be neither
        // copied nor moved: the unique_ptr members rule out the copy and the declared destructor
        // leaves no implicit move.
        parts.incomingDirectoryFor = [this](TransferKind) { return receiveFolder(); };
        m_env = std::make_unique<LinkChunkedTransferEnv>(std::move(parts));
        m_chunked = std::make_unique<ChunkedFileService>(*m_env);
        // Subscribed last because route dereferences m_chunked, which must exist before the first
        // event arrives.
        m_events = m_link->subscribeEvents([this](const PeerLinkEvent& event) { route(event); });
    }
    ~ChunkedLoopbackNode() {
        // The order matters: without events nothing new is queued, the queued jobs that refer to
        // the service go next, and the service is disposed while the link its environment points
        // to is still there.
        m_events = {};
        m_chain.clear();
        m_chunked->dispose();
        m_link->dispose();
    }

    QString receiveFolder() const { return m_folder + QStringLiteral("/receive"); }
    const QString& peerId() const { return m_peerId; }
    DiscoveredPeer asPeer() const {
        DiscoveredPeer peer;
        peer.id = m_peerId;
        peer.address = m_address.toString();
        peer.port = m_link->port();
        return peer;
    }
    bool connectTo(const ChunkedLoopbackNode& other) { return connectTo(other.asPeer()); }
    bool connectTo(const DiscoveredPeer& peer) { return QCoro::waitFor(m_link->connectToPeer(peer)); }
    LinkServicePort& link() { return *m_link; }
    MessageHistory& history() { return *m_history; }
    ChunkedFileService& chunked() { return *m_chunked; }
    OutgoingChunkedSender& sender() { return m_chunked->transfers().sender(); }
    // Gives nothing both for an empty contact and for two or more messages, so a duplicate shows
    // up as a missing value.
    std::optional<TransferMessage> onlyMessage(const QString& contactId) const {
        const auto* list = m_history->messagesFor(contactId);
        return list && list->size() == 1 ? std::optional<TransferMessage>(list->first()) : std::nullopt;
    }

private:
    void route(const PeerLinkEvent& event) {
        if (event.state == PeerLinkState::disconnected) {
            m_chunked->linkLost(event.peerId);
            return;
        }
        if (!event.fileTransfer) {
            return;
        }
        // Peer and packet are copied because a queued job can run after this call has returned and
        // the event is gone.
        const QString peer = event.peerId;
        const FileTransferEvent packet = *event.fileTransfer;
        ChunkedFileService& chunked = *m_chunked;
        // Start, chunks, complete and incoming pauses and resumes of one transfer share this key,
        // so they queue together, apart from those of other transfers.
        const QString key = incomingTransferKey(peer, packet.id);
        switch (packet.type) {
        case FileTransferEventType::chunkAck:
            chunked.handleChunkAck(peer, packet);
            return;
        case FileTransferEventType::pause:
            // A pause does not say which side it concerns. If this node is sending a file with
            // that id, the sender is paused; otherwise the packet belongs to a file being received
            // and waits behind its earlier chunks.
            if (chunked.hasOutgoingTransfer(packet.id)) {
                chunked.handleOutgoingPause(peer, packet);
            } else {
                m_chain.enqueue(key, [&chunked, peer, packet]() { return chunked.handleIncomingPause(peer, packet); });
            }
            return;
        case FileTransferEventType::resume:
            if (chunked.hasOutgoingTransfer(packet.id)) {
                chunked.handleOutgoingResume(peer, packet);
            } else {
                m_chain.enqueue(key, [&chunked, peer, packet]() { return chunked.handleIncomingResume(peer, packet); });
            }
            return;
        case FileTransferEventType::start:
            m_chain.enqueue(key, [&chunked, peer, packet]() { return chunked.handleStart(peer, packet); });
            return;
        case FileTransferEventType::chunk:
            m_chain.enqueue(key, [&chunked, peer, packet]() { return chunked.handleChunk(peer, packet); });
            return;
        case FileTransferEventType::complete:
            m_chain.enqueue(key, [&chunked, peer, packet]() { return chunked.handleComplete(peer, packet); });
            return;
        case FileTransferEventType::decision:
            // A missing answer counts as accepted and changes nothing. A refusal is applied to
            // both directions, as the packet does not tell whether the file was going out or
            // coming in.
            if (!packet.accepted.value_or(true)) {
                chunked.stopOutgoingForPeer(peer, packet.id);
                chunked.endIncoming(peer, packet.id, packet.reason == QStringLiteral("cancelled"));
            }
            return;
        default:
            return;
        }
    }

    QString m_peerId;
    QString m_folder;
    QHostAddress m_address;
    std::unique_ptr<LinkServiceAdapter> m_link;
    ManagedFolders m_folders;
    std::unique_ptr<MessageHistory> m_history;
    std::unique_ptr<LinkChunkedTransferEnv> m_env;
    std::unique_ptr<ChunkedFileService> m_chunked;
    SerialChain m_chain;
    Subscription m_events;
};
