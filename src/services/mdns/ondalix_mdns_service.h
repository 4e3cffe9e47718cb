#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include "services/mdns/mdns_packet.h"
#include "utils/clock.h"

class QTimer;
class QUdpSocket;

// One IPv4 interface the service joins the group on and sends through.
struct MdnsInterface {
    QString name;         // e.g. "eth0", "lan0"
    int index = 0;        // kernel interface index (used for the multicast interface and joins)
    QHostAddress address; // its IPv4 address; the A record sent on this interface carries it
};

// What the browser hands to the event handler for every instance it can place. Every field is
// always set; defaults stand where the TXT record has no value.
struct MdnsFoundReport {
    QString event = QStringLiteral("found");
    QString source = QStringLiteral("mdns");
    QString id;
    QString name;                      // TXT "name", else "Parlio User"
    QString avatarAsset;               // TXT "avatarAsset", else empty
    bool hasAvatarImageBase64 = false; // TXT "hasAvatarImageBase64" is exactly "1"
    QString avatarImageHash;           // TXT value, else empty
    QString deviceName;                // TXT value, else "Windows PC"
    QString platform;                  // TXT value, else "windows"
    QString address;                   // A record of the SRV target, else the datagram's sender
    int port = 0;                      // SRV port
    // TXT "stableDeviceId", EMPTY when the peer did not publish one. The discovery side must then
    // keep the stable id its table already holds for this peer (or use the id for a new entry),
    // never overwrite a beacon's stable id with the peer id.
    QString stableDeviceId;

    // The report as a map with the keys above ("event", "source", "id", ..., "port",
    // "stableDeviceId"); "hasAvatarImageBase64" is a bool and "port" an int.
    QVariantMap toVariantMap() const;
};

// The system's own multicast-DNS responder and browser for "_ondalix._tcp.local": publishes the
// local device as one instance (PTR, SRV, TXT, A) and reports the instances it hears of.
//
// The payload source returns the discovery service's announcement payload as a QVariantMap with
// the text keys "protocol", "id", "stableDeviceId", "name", "avatarAsset", "deviceName",
// "platform", "avatarImageHash" (QString values), "hasAvatarImageBase64" (bool) and "port" (int,
// the link port). Missing keys count as empty text. It is called afresh for every announcement.
class OndalixMdnsService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OndalixMdnsService)

public:
    using PayloadSource = std::function<QVariantMap()>;
    using EventHandler = std::function<void(const MdnsFoundReport&)>;
    using InterfaceProvider = std::function<QList<MdnsInterface>()>;

    struct Config {
        // The standard group and port; tests inject others.
        QHostAddress group = QHostAddress(QStringLiteral("224.0.0.251"));
        quint16 port = 5353;
        // A question every 3 s keeps peers found quickly after they join.
        int queryIntervalMs = 3000;
        // Own announcement every 10 s (the discovery beacon tick adds one every 2 s).
        int announceIntervalMs = 10000;
        // At most one answer to questions per interface in this time, so a busy LAN does not
        // make every peer answer every query with every record.
        int answerIntervalMs = 1000;
        // Datagrams feed the instance table: bound it.
        int maxInstances = 256;
        // A flood must not hold the event loop: the rest waits for the next turn.
        int maxDatagramsPerTurn = 64;
        // Refresh of the interface cache (the announcement path reads the cache only).
        int interfaceRefreshMs = 3000;
        // Interfaces to join and send on; empty function = systemInterfaces().
        InterfaceProvider interfaces;
    };

    OndalixMdnsService(PayloadSource payloadSource, EventHandler eventHandler, Config config,
                       const Clock& clock = Clock::system(), QObject* parent = nullptr);
    OndalixMdnsService(PayloadSource payloadSource, EventHandler eventHandler, QObject* parent = nullptr);
    ~OndalixMdnsService() override;

    // Binds the shared port, joins the group on every listed interface, starts the timers and
    // sends one query and one announcement. A call while bound does nothing; a failed bind
    // leaves the service without a socket (announce/query then send nothing).
    void start();
    // Sends the own records once on every interface (no records without id, port or address).
    void announce();
    // Sends one PTR question for the service type on every interface.
    void query();
    // Timers and socket dropped, instances cleared; the interface cache stays.
    void stop();
    // stop(); the handlers are never called again.
    void dispose();

    bool isBound() const;
    quint16 boundPort() const;

    // Handles one datagram as if it had arrived (public for tests): decode, answer questions
    // that concern this device, process the records.
    void handleDatagram(const QByteArray& bytes, const QHostAddress& sender, int interfaceIndex);

    // Names for an own peer id.
    static QString label(const QString& peerId);
    static QString instanceName(const QString& peerId);
    static QString hostName(const QString& peerId);
    static QString serviceType();
    // The four own records for a payload and one interface address; empty when the payload has
    // no id, no usable port or the address is not IPv4.
    static QList<MdnsRecord> localRecords(const QVariantMap& payload, const QHostAddress& address);
    // Up, multicast-capable IPv4 interfaces, without loopback, link-local addresses and the
    // virtual adapters (container bridges, VPN tunnels, VM networks).
    static QList<MdnsInterface> systemInterfaces();
    static bool isVirtualInterface(const QString& name);

    int instanceCount() const;

signals:
    // Every datagram the service sends, with the interface it went out on.
    void datagramSent(const QByteArray& bytes, int interfaceIndex);

private:
    struct Peer;
    void readPending();
    void refreshInterfaces();
    void sendRecordsOn(const MdnsInterface& iface, const QVariantMap& payload);
    void send(const QByteArray& bytes, const MdnsInterface& iface);
    void answer(int interfaceIndex);
    bool concernsThisDevice(const MdnsPacket& packet, const QString& ownId) const;
    void processRecords(const QList<MdnsRecord>& records, const QHostAddress& sender, const QString& ownId);
    void pruneExpired();
    Peer& instanceFor(const QString& name);

    PayloadSource m_payloadSource;
    EventHandler m_eventHandler;
    Config m_config;
    const Clock& m_clock;
    QUdpSocket* m_socket = nullptr;
    QTimer* m_queryTimer = nullptr;
    QTimer* m_announceTimer = nullptr;
    QTimer* m_refreshTimer = nullptr;
    QList<MdnsInterface> m_interfaceCache;
    // Insertion-ordered instance table: names in order plus the entries by name.
    QList<QString> m_order;
    QHash<QString, std::shared_ptr<Peer>> m_instances;
    QHash<int, std::int64_t> m_lastAnswerMs; // interface index -> steady ms of the last answer
    QSet<int> m_joined;                      // interface indexes the group was joined on
    bool m_disposed = false;
    bool m_readScheduled = false;
};
