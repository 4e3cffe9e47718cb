#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "models/discovered_peer.h"
#include "services/discovery/lan_interface.h"
#include "services/mdns/ondalix_mdns_service.h"
#include "utils/async_guard.h"
#include "utils/clock.h"

class QTimer;
class QUdpSocket;

// Everything that touches the network or time can be injected, so unit tests stay on
// loopback and run fast. The defaults are the production values.
struct VelmoraDiscoveryOptions {
    // Port to bind; when it cannot be bound any free port is taken. 0 = any free port.
    quint16 udpPort = 45321;
    // Port every beacon target is sent to.
    quint16 beaconPort = 45321;
    // Send to 127.0.0.1, so copies on this machine see each other.
    bool loopbackTarget = true;
    // Discovery group (joined and sent to); null = neither.
    QHostAddress multicastGroup = QHostAddress(QStringLiteral("239.45.32.21"));
    // Send to 255.255.255.255 as well as to each interface's subnet broadcast.
    bool limitedBroadcast = true;
    // Interfaces for broadcast targets and sweep candidates; empty = the system's.
    LanInterfaceLister interfaces;
    // The device label (DeviceInfoService::label); empty = none, the host name stands in.
    std::function<QString()> deviceLabel;

    // A beacon every 2 s keeps peers fresh well inside the expiry.
    int beaconIntervalMs = 2000;
    // Stale peers are looked for every 3 s.
    int pruneIntervalMs = 3000;
    // A peer not heard for more than this is gone (four beacons missed).
    std::int64_t expiryMs = 8000;
    // Datagrams feed the table: bound it; the oldest sighting makes room.
    int maxPeers = 256;
    // Datagrams read in one event-loop turn before the rest waits for the next turn.
    int maxDatagramsPerTurn = 64;

    // The probe sweep: link ports probed per host, in this order.
    QList<quint16> probePorts{45322, 45323};
    // At most this many probes at a time.
    int probeWorkers = 16;
    // A LAN host answers a connect in well under this.
    int probeConnectMs = 180;
    // A link server answers a probe hello at once.
    int probeAnswerMs = 900;
    // Pause between one sweep's end and the next sweep.
    int sweepPauseMs = 12000;

    // Multicast DNS; off in unit tests, which need no port 5353.
    bool enableMdns = true;
    OndalixMdnsService::Config mdnsConfig;
};

// Finds the other running copies on the LAN and keeps the table of peers seen recently: a UDP
// beacon every beacon interval (to loopback, the discovery group, the limited broadcast and every
// interface's broadcast address), the beacons of others, multicast-DNS sightings and, while
// scanning is on, a TCP probe sweep of nearby addresses. Every change of the table is published
// as the whole table, newest sighting first, at most once per event-loop turn.
class VelmoraDiscoveryService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VelmoraDiscoveryService)

public:
    using LinkPortProvider = std::function<int()>;

    using Options = VelmoraDiscoveryOptions;

    VelmoraDiscoveryService(QString name, QString avatarAsset, QString avatarImageBase64, QString localPeerId,
                            QString stableDeviceId, LinkPortProvider linkPortProvider, Options options = {},
                            const Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~VelmoraDiscoveryService() override;

    // Binds the beacon socket, starts multicast DNS, the timers and (when wanted) the sweep, and
    // sends the first beacon. A call while running does nothing.
    QCoro::Task<> start();
    // Takes everything down, clears the table and publishes the empty list.
    void stop();
    // stop(); nothing is published afterwards.
    void dispose();

    bool activeScanning() const { return m_activeScanning; }
    void setActiveScanning(bool value);
    // New own profile values; a beacon goes out at once. The link id is not used.
    void updateProfile(const QString& name, const QString& avatarAsset, const QString& avatarImageBase64,
                       const QString& linkId);

    // Would be run when the platform reported that local-network access was denied; no such
    // report exists here, so it is never run.
    std::function<void()> onPermissionDenied;

    static const QHostAddress& multicastAddress();

    // Drops a peer the state has given up on, without publishing: if it is still there, its
    // next sighting is news again and brings it back.
    void forgetPeer(const QString& id);

    // The table, newest sighting first.
    QList<DiscoveredPeer> peers() const;
    bool isRunning() const { return m_running; }
    quint16 udpPort() const { return m_udpPort; }
    bool hasUdpSocket() const { return m_udpSocket != nullptr; }
    OndalixMdnsService* mdnsService() const { return m_mdnsService; }
    bool scanInProgress() const { return m_scanInProgress; }
    bool isSweepScheduled() const;
    int beaconFailures() const { return m_beaconFailures; }
    // Steady-clock time before which no beacon is sent.
    std::optional<std::int64_t> beaconBackoffUntil() const { return m_beaconBackoffUntil; }
    // Beacons taken by at least one target since construction.
    int beaconsSent() const { return m_beaconsSent; }
    // Sweeps that ran to their end since construction.
    int sweepsCompleted() const { return m_sweepsCompleted; }

    // --- Operations shared with the sweep and multicast DNS ------------------------------------
    // Merges one sighting; true when the published list must change.
    bool _upsertPeer(const DiscoveredPeer& sighting);
    // Publishes the table at the end of this event-loop turn (bursts publish once).
    void _emit();
    static DevicePlatform _parsePlatform(const std::optional<QString>& platform, const QString& peerId);
    // The announcement payload: the beacon's keys without "timestamp", in order.
    nlohmann::ordered_json _bonjourPayload();
    // The same payload as the multicast-DNS service takes it.
    QVariantMap _bonjourPayloadMap();
    static bool _isPrivateLanIPv4(const QString& address);
    static bool _isVirtualInterface(const QString& name);
    static int _addressScore(const QString& address);
    static bool _isUnusablePeerAddress(const QString& address);
    void _handleBonjourEvent(const MdnsFoundReport& report);

    // --- Beacons and the table ------------------------------------------------------------------
    void _handleDatagram(const QByteArray& bytes, const QHostAddress& sender);
    void _sendBeacon();
    void _noteBeaconSendFailure();
    void _pruneStalePeers();
    QStringList _interfaceBroadcastAddresses() const;
    QList<QPair<QHostAddress, quint16>> _beaconTargets() const;
    QByteArray _beaconDatagram();
    QString _deviceName() const;
    // A beacon's sighting, or absent when the datagram is malformed, foreign or our own.
    static std::optional<DiscoveredPeer> beaconSighting(const QByteArray& bytes, const QString& senderAddress,
                                                        const QString& localPeerId, const DateTime& now);

    // --- The probe sweep -----------------------------------------------------------------------
    QCoro::Task<> _runActiveScanCycle();
    QCoro::Task<> _activeTcpScan();
    QStringList _candidateLanAddresses() const;
    static QList<int> _nearbyHostCandidates(int ownHost);
    QCoro::Task<> _probeTcpPeer(QString host, quint16 port);
    void _handleTcpProbeLine(const QByteArray& line, const QString& host, int port);
    QByteArray _probeHello();
    // A probe answer's sighting, or absent when the line is not a foreign hello or profile.
    static std::optional<DiscoveredPeer> probeAnswerSighting(const QByteArray& line, const QString& host, int port,
                                                             const QString& localPeerId, const DateTime& now);

signals:
    // The whole table, newest sighting first.
    void peersStream(const QList<DiscoveredPeer>& peers);

private:
    struct Entry {
        DiscoveredPeer peer;
        std::int64_t seenSteadyMs = 0;
        std::uint64_t sequence = 0; // order of sightings, newest highest
    };
    struct Sweep;

    void startUdpDiscovery();
    void startMdnsDiscovery();
    void readPendingDatagrams();
    void publishNow();
    QList<LanInterface> listInterfaces() const;
    Entry* findEntry(const QString& id);
    bool sweepWanted(std::uint64_t generation) const;
    QCoro::Task<> sweepWorker(std::shared_ptr<Sweep> sweep);

    QString m_name;
    QString m_avatarAsset;
    QString m_avatarImageBase64;
    QString m_stableDeviceId;
    LinkPortProvider m_linkPortProvider;
    QString m_localPeerId;
    Options m_options;
    const Clock& m_clock;

    std::vector<Entry> m_peers; // insertion order
    std::uint64_t m_sequence = 0;

    QUdpSocket* m_udpSocket = nullptr;
    quint16 m_udpPort = 45321;
    QTimer* m_beaconTimer = nullptr;
    QTimer* m_pruneTimer = nullptr;
    QTimer* m_scanTimer = nullptr;
    QTimer* m_emitTimer = nullptr;
    OndalixMdnsService* m_mdnsService = nullptr;
    bool m_running = false;
    bool m_disposed = false;
    bool m_readScheduled = false;
    bool m_sendingBeacon = false;

    bool m_scanInProgress = false;
    bool m_activeScanning = true;
    // Bumped by stop and by switching scanning off: workers of an older sweep take no new pair.
    std::uint64_t m_scanGeneration = 0;
    std::uint64_t m_sweepGeneration = 0; // generation of the sweep m_scanInProgress stands for

    QString m_hashedImage;
    QString m_hashedImageHash;

    int m_beaconFailures = 0;
    std::optional<std::int64_t> m_beaconBackoffUntil;
    int m_beaconsSent = 0;
    int m_sweepsCompleted = 0;

    AliveFlag m_alive;
};
