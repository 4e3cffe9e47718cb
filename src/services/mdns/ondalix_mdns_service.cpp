/*
 * Announces this device over multicast DNS and keeps a bounded, expiring table of the peers it
 * hears. Outgoing data starts at the payload source, becomes four records in localRecords() and
 * leaves through send() once per cached interface. Incoming datagrams go from readPending() to
 * handleDatagram(), which may answer a question and then passes all records to processRecords(),
 * where the table is updated and the event handler called. The interface cache feeds both joining
 * and sending, so start() fills it before the first query and announcement. Handlers run
 * synchronously and may stop the service, so the loops tolerate a vanished socket or table.
 */
#include "services/mdns/ondalix_mdns_service.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "services/mdns/mdns_writer.h"
#include "services/mdns/mdns_reader.h"
#include "services/discovery/lan_interface.h"

namespace {
const QString ServiceType = QStringLiteral("_ondalix._tcp.local");
// With the default announcement every 10 s, a listener can miss about eleven in a row before these
// records run out.
constexpr std::uint32_t RecordTtlSeconds = 120;
// Any ttl above this is cut, so a stale instance leaves the table within the hour.
constexpr std::uint32_t MaxHonouredTtlSeconds = 3600;
// Multicast DNS packets are expected to carry an IP TTL of 255.
constexpr int MulticastHops = 255;
// The longest label built from it is the host label: 8 bytes of "ondalix-" plus 48 gives 56, below
// the DNS limit of 63.
constexpr int MaxLabelLength = 48; // keeps the host and instance labels well under 63 bytes
constexpr int MaxPort = 65535;

// Adapters whose names mark tunnels, container bridges and VM networks: their peers are not on
// the user's LAN and their addresses are no use to one.
const QStringList VirtualPrefixes = {
    QStringLiteral("utun"), QStringLiteral("awdl"), QStringLiteral("llw"), QStringLiteral("gif"), QStringLiteral("stf"),
};

// A key missing from the payload arrives as an invalid QVariant and turns into empty text, so
// callers need no separate presence check.
QString textOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return {};
    return value.toString();
}

// Looks at the stored type, not at convertibility: the string "5000" would convert to a number but
// is refused, and a missing value has no integer type either.
bool isIntegerType(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool isLinkLocal(const QHostAddress& address) {
    return address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);
}
} // namespace

// What has been learned about one instance so far. SRV and TXT may arrive in different datagrams,
// so each part stays unset until heard; processRecords() reports an instance once both port and
// txt are there.
struct OndalixMdnsService::Peer {
    std::optional<QString> target;
    std::optional<int> port;
    std::optional<MdnsTxt> txt;
    // Steady-clock milliseconds, comparable only with m_clock.steadyMillis(). The initial 0 counts
    // as expired until touch() in processRecords() sets a real time.
    std::int64_t expiresAtMs = 0;
};

QVariantMap MdnsFoundReport::toVariantMap() const {
    return {
        {QStringLiteral("event"), event},
        {QStringLiteral("source"), source},
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("avatarAsset"), avatarAsset},
        {QStringLiteral("hasAvatarImageBase64"), hasAvatarImageBase64},
        {QStringLiteral("avatarImageHash"), avatarImageHash},
        {QStringLiteral("deviceName"), deviceName},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("address"), address},
        {QStringLiteral("port"), port},
        {QStringLiteral("stableDeviceId"), stableDeviceId},
    };
}

// The clock is kept by reference, so a caller's own Clock must outlive the service.
OndalixMdnsService::OndalixMdnsService(PayloadSource payloadSource, EventHandler eventHandler, Config config,
                                       const Clock& clock, QObject* parent)
    : QObject(parent), m_payloadSource(std::move(payloadSource)), m_eventHandler(std::move(eventHandler)),
      m_config(std::move(config)), m_clock(clock) {}

OndalixMdnsService::OndalixMdnsService(PayloadSource payloadSource, EventHandler eventHandler, QObject* parent)
    : OndalixMdnsService(std::move(payloadSource), std::move(eventHandler), Config{}, Clock::system(), parent) {}

// Runs stop() while the members are still alive, so the socket is disconnected before they go.
OndalixMdnsService::~OndalixMdnsService() { stop(); }

// ---- names and records ---------------------------------------------------------------------

QString OndalixMdnsService::serviceType() { return ServiceType; }

// Turns a peer id into one DNS label of a-z, 0-9 and '-'. Each run of other characters becomes a
// single dash, then dashes at both ends are trimmed: "Ab_ C!9" gives "ab-c-9". Dashes already in
// the id are kept and end a run, so "a-_b" gives "a--b".
QString OndalixMdnsService::label(const QString& peerId) {
    const QString lower = peerId.toLower();
    QString out;
    bool inRun = false;
    for (const QChar c : lower) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        if (keep) {
            out.append(c);
            inRun = false;
        } else if (!inRun) {
            out.append(QLatin1Char('-'));
            inRun = true;
        }
    }
    qsizetype first = 0;
    while (first < out.size() && out[first] == QLatin1Char('-')) ++first;
    qsizetype last = out.size();
    while (last > first && out[last - 1] == QLatin1Char('-')) --last;
    out = out.mid(first, last - first);
    // An id without any usable character, such as "___", is reduced to nothing by the trimming; a
    // label may not be empty, so a fixed word stands in.
    if (out.isEmpty()) return QStringLiteral("peer");
    // Only ASCII is left at this point, so the count of characters equals the count of bytes and
    // the cut cannot split a character.
    if (out.size() > MaxLabelLength) out.truncate(MaxLabelLength);
    return out;
}

// Used both for publishing and in concernsThisDevice(), so the name a peer asks for matches the
// one announced. Id "Ab_ C!9" gives "ab-c-9._ondalix._tcp.local".
QString OndalixMdnsService::instanceName(const QString& peerId) {
    return label(peerId) + QLatin1Char('.') + ServiceType;
}

QString OndalixMdnsService::hostName(const QString& peerId) {
    return QStringLiteral("ondalix-") + label(peerId) + QStringLiteral(".local");
}

// Builds the record chain a browser follows: PTR from service type to instance, SRV from instance
// to host and port, A from host to address, with TXT beside the SRV. An empty list tells
// sendRecordsOn() to send nothing.
QList<MdnsRecord> OndalixMdnsService::localRecords(const QVariantMap& payload, const QHostAddress& address) {
    const QString id = textOf(payload.value(QStringLiteral("id"))).trimmed();
    const QVariant portValue = payload.value(QStringLiteral("port"));
    if (id.isEmpty() || !isIntegerType(portValue)) return {};
    // Read as 64 bits so that the range check sees the full value; narrowing first could turn
    // 65537 into a valid-looking 1.
    const qlonglong port = portValue.toLongLong();
    if (port <= 0 || port > MaxPort) return {};
    // An A record holds four address bytes, so IPv6 and unset addresses cannot be published here.
    if (address.protocol() != QAbstractSocket::IPv4Protocol) return {};

    const QVariant hasImage = payload.value(QStringLiteral("hasAvatarImageBase64"));
    // Anything but a real bool true is published as "0", even the string "true"; the receiving
    // side in processRecords() accepts exactly "1".
    const bool imageFlag = hasImage.typeId() == QMetaType::Bool && hasImage.toBool();
    const MdnsTxt txt = {
        {QStringLiteral("protocol"), textOf(payload.value(QStringLiteral("protocol")))},
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), textOf(payload.value(QStringLiteral("name")))},
        {QStringLiteral("avatarAsset"), textOf(payload.value(QStringLiteral("avatarAsset")))},
        {QStringLiteral("hasAvatarImageBase64"), imageFlag ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("avatarImageHash"), textOf(payload.value(QStringLiteral("avatarImageHash")))},
        {QStringLiteral("deviceName"), textOf(payload.value(QStringLiteral("deviceName")))},
        {QStringLiteral("platform"), textOf(payload.value(QStringLiteral("platform")))},
        // Published so a peer's stable id does not differ between its beacon and its mDNS form.
        {QStringLiteral("stableDeviceId"), textOf(payload.value(QStringLiteral("stableDeviceId")))},
    };
    const QString instance = instanceName(id);
    const QString host = hostName(id);
    return {
        MdnsRecord::makePtr(ServiceType, RecordTtlSeconds, instance),
        MdnsRecord::makeSrv(instance, RecordTtlSeconds, host, static_cast<int>(port)),
        MdnsRecord::makeTxt(instance, RecordTtlSeconds, txt),
        MdnsRecord::makeA(host, RecordTtlSeconds, address),
    };
}

// ---- interfaces ----------------------------------------------------------------------------

bool OndalixMdnsService::isVirtualInterface(const QString& name) {
    return isLinuxVirtualInterfaceName(name) ||
           std::any_of(VirtualPrefixes.begin(), VirtualPrefixes.end(),
                       [&name](const QString& prefix) { return name.startsWith(prefix); });
}

// Picks the interfaces worth joining, each with its first usable IPv4 address. Link-local and
// loopback entries are passed over one by one, so a usable address later in the same list is still
// found.
QList<MdnsInterface> OndalixMdnsService::systemInterfaces() {
    QList<MdnsInterface> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const auto& iface : all) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            !flags.testFlag(QNetworkInterface::CanMulticast) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (isVirtualInterface(iface.name())) continue;
        for (const auto& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || isLinkLocal(ip)) continue;
            out.append(MdnsInterface{iface.name(), iface.index(), ip});
            // One entry per interface: a second address would make every announcement go out twice
            // on the same link.
            break;
        }
    }
    return out;
}

// Replaces the cache that announce(), query() and answer() loop over, then brings the group
// memberships in line with it. Without a socket only the cache is renewed.
void OndalixMdnsService::refreshInterfaces() {
    m_interfaceCache = m_config.interfaces ? m_config.interfaces() : systemInterfaces();
    if (!m_socket) return;
    // An interface that left the list is joined again when it comes back.
    QSet<int> listed;
    for (const auto& iface : std::as_const(m_interfaceCache)) listed.insert(iface.index);
    // Forgets indexes that are no longer listed. With 2 and 3 joined and only 3 listed, 2 drops
    // out and is joined afresh once it returns.
    m_joined.intersect(listed);
    // Interfaces that came up since the last refresh join the group too.
    for (const auto& iface : std::as_const(m_interfaceCache)) {
        if (m_joined.contains(iface.index)) continue;
        m_joined.insert(iface.index);
        m_socket->joinMulticastGroup(m_config.group, QNetworkInterface::interfaceFromIndex(iface.index));
    }
}

// ---- lifecycle -----------------------------------------------------------------------------

namespace {
// A UDP socket on the port shared with any other responder of this machine (avahi sets both
// options, and so must every socket of the group). Falls back to Qt's own bind.
bool bindShared(QUdpSocket* socket, quint16 port) {
#ifdef Q_OS_UNIX
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd >= 0) {
        // The sharing options have to be set before bind(); set afterwards they would not let this
        // socket take a port another responder already holds.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#ifdef SO_REUSEPORT
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
#endif
#ifdef IP_PKTINFO
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on); // arrival interface per datagram
#endif
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // Once setSocketDescriptor() succeeds the QUdpSocket owns the descriptor and closes it.
        // Until then it belongs to this function, which is why the failure path closes it by hand.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            socket->setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::ReadWrite))
            return true;
        ::close(fd);
        return false;
    }
#endif
    // On Unix this is reached only when no descriptor could be created; a failed bind above has
    // already returned false and is not tried again this way.
    return socket->bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}
} // namespace

// Can follow stop() for a restart, but not dispose(), which sets m_disposed for good.
void OndalixMdnsService::start() {
    if (m_socket || m_disposed) return;
    auto* socket = new QUdpSocket(this);
    if (!bindShared(socket, m_config.port)) {
        delete socket;
        return;
    }
    // Set only after a successful bind, because isBound() and the guards in send() and
    // refreshInterfaces() take a non-null m_socket to mean a bound one.
    m_socket = socket;
    m_socket->setSocketOption(QAbstractSocket::MulticastTtlOption, MulticastHops);
    // Loopback lets other programs on this machine hear the packets. The service can then receive
    // its own as well, so processRecords() skips the own id.
    m_socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    // Memberships belong to a socket, and this one is new. Clearing the set makes
    // refreshInterfaces() join every listed interface; it must run after m_socket is set and
    // before the first sends, which loop over the cache.
    m_joined.clear();
    refreshInterfaces();
    connect(m_socket, &QUdpSocket::readyRead, this, &OndalixMdnsService::readPending);

    m_queryTimer = new QTimer(this);
    connect(m_queryTimer, &QTimer::timeout, this, &OndalixMdnsService::query);
    m_queryTimer->start(m_config.queryIntervalMs);
    m_announceTimer = new QTimer(this);
    connect(m_announceTimer, &QTimer::timeout, this, &OndalixMdnsService::announce);
    m_announceTimer->start(m_config.announceIntervalMs);
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, &OndalixMdnsService::refreshInterfaces);
    m_refreshTimer->start(m_config.interfaceRefreshMs);

    query();
    announce();
}

// May be called repeatedly and on a service never started: deleting a null timer does nothing and
// the socket part is guarded. Clearing m_lastAnswerMs lets a restarted service answer its first
// question at once.
void OndalixMdnsService::stop() {
    delete m_queryTimer;
    m_queryTimer = nullptr;
    delete m_announceTimer;
    m_announceTimer = nullptr;
    delete m_refreshTimer;
    m_refreshTimer = nullptr;
    if (m_socket) {
        // Cuts the readyRead link now, since the socket object lives on until the event loop
        // deletes it.
        m_socket->disconnect(this);
        m_socket->close();
        // Later: stop() may run inside the socket's own readyRead.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_order.clear();
    m_instances.clear();
    m_lastAnswerMs.clear();
    m_joined.clear();
}

void OndalixMdnsService::dispose() {
    stop();
    m_disposed = true;
}

bool OndalixMdnsService::isBound() const { return m_socket != nullptr; }

quint16 OndalixMdnsService::boundPort() const { return m_socket ? m_socket->localPort() : 0; }

// Expired entries count until the next processed datagram, because pruneExpired() runs only from
// processRecords().
int OndalixMdnsService::instanceCount() const { return static_cast<int>(m_order.size()); }

// ---- sending -------------------------------------------------------------------------------

void OndalixMdnsService::send(const QByteArray& bytes, const MdnsInterface& iface) {
    if (!m_socket) return;
    // With port 0 configured the system chose the port, so datagrams go to that bound port instead
    // of to 0.
    const quint16 port = m_config.port != 0 ? m_config.port : m_socket->localPort();
    // The outgoing interface is a setting of the socket, not of the datagram, so it has to be
    // chosen before each write.
    m_socket->setMulticastInterface(QNetworkInterface::interfaceFromIndex(iface.index));
    // Errors are ignored: the next tick sends again.
    if (m_socket->writeDatagram(bytes, m_config.group, port) == bytes.size()) emit datagramSent(bytes, iface.index);
}

void OndalixMdnsService::sendRecordsOn(const MdnsInterface& iface, const QVariantMap& payload) {
    const auto records = localRecords(payload, iface.address);
    if (records.isEmpty()) return;
    send(MdnsWriter::response(records), iface);
}

void OndalixMdnsService::announce() {
    if (m_disposed) return;
    // Fetched once per round, so all interfaces announce the same state; only the address in the A
    // record differs.
    const QVariantMap payload = m_payloadSource ? m_payloadSource() : QVariantMap();
    for (const auto& iface : std::as_const(m_interfaceCache)) sendRecordsOn(iface, payload);
}

void OndalixMdnsService::query() {
    if (m_disposed) return;
    const QByteArray bytes = MdnsWriter::query(ServiceType);
    for (const auto& iface : std::as_const(m_interfaceCache)) send(bytes, iface);
}

// Replies to a question, limited per interface. With the default 1000 ms and a last answer at
// 10000, a question at 10999 is passed over and one at 11000 is answered. Periodic announcements
// do not touch this limit.
void OndalixMdnsService::answer(int interfaceIndex) {
    const QVariantMap payload = m_payloadSource ? m_payloadSource() : QVariantMap();
    const std::int64_t now = m_clock.steadyMillis();
    // An index that is not in the cache, such as 0 when the system gave no arrival interface,
    // counts as unknown.
    const bool known = std::any_of(m_interfaceCache.begin(), m_interfaceCache.end(),
                                   [interfaceIndex](const MdnsInterface& i) { return i.index == interfaceIndex; });
    for (const auto& iface : std::as_const(m_interfaceCache)) {
        // The question came in on one link: answer there (on all when the link is unknown).
        if (known && iface.index != interfaceIndex) continue;
        const auto last = m_lastAnswerMs.constFind(iface.index);
        if (last != m_lastAnswerMs.cend() && now - *last < m_config.answerIntervalMs) continue;
        // Noted before sending, so the interval also runs when the payload yields no records.
        m_lastAnswerMs.insert(iface.index, now);
        sendRecordsOn(iface, payload);
    }
}

// ---- receiving -----------------------------------------------------------------------------

void OndalixMdnsService::readPending() {
    // Cleared first so that this turn can queue the next one. A queued call that runs after stop()
    // finds m_socket null and does nothing.
    m_readScheduled = false;
    int taken = 0;
    while (m_socket && m_socket->hasPendingDatagrams()) {
        // The lower bound of 1 guarantees progress: with a limit of 0 each turn would reschedule
        // itself without reading anything.
        if (taken == std::max(1, m_config.maxDatagramsPerTurn)) {
            if (!m_readScheduled) {
                m_readScheduled = true;
                QTimer::singleShot(0, this, &OndalixMdnsService::readPending);
            }
            break;
        }
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // Leaving the loop here keeps a read that fails again and again from spinning on a
        // datagram still reported as pending.
        if (!datagram.isValid())
            break;
        ++taken;
        handleDatagram(datagram.data(), datagram.senderAddress(), static_cast<int>(datagram.interfaceIndex()));
    }
}

bool OndalixMdnsService::concernsThisDevice(const MdnsPacket& packet, const QString& ownId) const {
    const QString instance = instanceName(ownId);
    const QString host = hostName(ownId);
    for (const auto& q : packet.questions) {
        if (q.type == MdnsRecord::TypePtr && q.name == ServiceType) return true;
        // The id check matters because label() turns an empty id into "peer"; without it a device
        // with no id would react to questions for that name.
        if (!ownId.isEmpty() && (q.name == instance || q.name == host)) return true;
    }
    return false;
}

// Needs no bound socket: the records are still processed, while an answer ends in send(), which
// returns without one. Undecodable bytes are dropped whole.
void OndalixMdnsService::handleDatagram(const QByteArray& bytes, const QHostAddress& sender, int interfaceIndex) {
    if (m_disposed) return;
    const auto packet = MdnsReader::decodePacket(bytes);
    if (!packet) return;
    const QVariantMap payload = m_payloadSource ? m_payloadSource() : QVariantMap();
    const QString ownId = textOf(payload.value(QStringLiteral("id"))).trimmed();
    if (concernsThisDevice(*packet, ownId)) answer(interfaceIndex);
    // The sections are merged because a responder may put SRV, TXT and A records among the
    // additional ones instead of the answers.
    QList<MdnsRecord> records = packet->answers;
    records += packet->authority;
    records += packet->additional;
    processRecords(records, sender, ownId);
}

// Finds or creates the entry for a name, keeping m_order and m_instances in step: every name is in
// both or in neither. Age means first insertion; a refresh does not move an entry back. At the
// default limit of 256, a new name first removes the front entry.
OndalixMdnsService::Peer& OndalixMdnsService::instanceFor(const QString& name) {
    auto found = m_instances.find(name);
    if (found != m_instances.end()) return **found;
    // With the lower bound of 1 the list is never empty inside the loop; a limit of 0 would
    // otherwise call takeFirst() on an empty list.
    while (m_order.size() >= std::max(1, m_config.maxInstances)) {
        // Full: the oldest entry makes room; a live peer re-announces within seconds.
        m_instances.remove(m_order.takeFirst());
    }
    m_order.append(name);
    return **m_instances.insert(name, std::make_shared<Peer>());
}

void OndalixMdnsService::pruneExpired() {
    const std::int64_t now = m_clock.steadyMillis();
    // The index moves on only when an entry is kept, since removeAt() shifts the next name into
    // place i. An entry expiring exactly now is removed.
    for (qsizetype i = 0; i < m_order.size();) {
        const auto& peer = m_instances.value(m_order[i]);
        if (peer && peer->expiresAtMs > now) {
            ++i;
            continue;
        }
        m_instances.remove(m_order[i]);
        m_order.removeAt(i);
    }
}

void OndalixMdnsService::processRecords(const QList<MdnsRecord>& records, const QHostAddress& sender,
                                        const QString& ownId) {
    const std::int64_t now = m_clock.steadyMillis();
    // Gathered in a pass of its own because an A record may follow the SRV that refers to it, as
    // it does in localRecords(). It covers this datagram only; for a repeated name the last
    // address wins.
    QHash<QString, QString> hostAddresses;
    for (const auto& record : records) {
        if (record.type == MdnsRecord::TypeA && record.address) hostAddresses.insert(record.name, record.address->toString());
    }

    QSet<QString> named;
    // Marks the name as mentioned in this datagram and renews its expiry. Returns null after a
    // goodbye, so callers must check before storing data.
    const auto touch = [&](const QString& name, std::uint32_t ttl) -> Peer* {
        named.insert(name);
        if (ttl == 0) { // goodbye
            if (m_instances.remove(name)) m_order.removeOne(name);
            return nullptr;
        }
        Peer& peer = instanceFor(name);
        // A ttl of 120 gives now + 120000 ms, while 86400 is cut to 3600 and gives now + 3600000.
        // Widening to 64 bits comes before the multiplication.
        peer.expiresAtMs = now + std::int64_t(std::min(ttl, MaxHonouredTtlSeconds)) * 1000;
        return &peer;
    };
    for (const auto& record : records) {
        if (record.type == MdnsRecord::TypePtr && record.name == ServiceType && record.ptrTarget) {
            touch(*record.ptrTarget, record.ttl);
        } else if (record.type == MdnsRecord::TypeSrv) {
            if (Peer* peer = touch(record.name, record.ttl)) {
                peer->target = record.srvTarget;
                peer->port = record.port;
            }
        } else if (record.type == MdnsRecord::TypeTxt) {
            if (Peer* peer = touch(record.name, record.ttl)) peer->txt = record.txt;
        }
    }
    pruneExpired();

    const QList<QString> order = m_order; // the handler may stop the service
    for (const auto& name : order) {
        if (m_disposed) break;
        // Looked up again for each name, because a handler that called stop() has emptied the
        // table; the remaining names then yield null and are skipped.
        const auto peer = m_instances.value(name);
        if (!peer || !peer->txt || !peer->port) continue;
        // A temporary record that only lends its txtValue() lookup; its ttl of 0 never reaches
        // touch() and is no goodbye.
        const MdnsRecord view = MdnsRecord::makeTxt(name, 0, *peer->txt);
        const auto id = view.txtValue(QStringLiteral("id"));
        if (!id || *id == ownId) continue;
        QString address;
        // The address in the peer's own A record comes first. Without one the sender's address
        // serves, but only for instances this datagram named; other table entries are skipped, so
        // one peer's traffic does not re-report another under the wrong address.
        if (peer->target && hostAddresses.contains(*peer->target)) {
            address = hostAddresses.value(*peer->target);
        } else if (named.contains(name)) {
            address = sender.toString();
        } else {
            continue;
        }
        if (address.isEmpty() || QHostAddress(address).isLoopback()) continue;

        MdnsFoundReport report;
        report.id = *id;
        // value_or() steps in only when the key is absent; a name published as empty text stays
        // empty. The same holds for the fields below.
        report.name = view.txtValue(QStringLiteral("name")).value_or(QStringLiteral("Parlio User"));
        report.avatarAsset = view.txtValue(QStringLiteral("avatarAsset")).value_or(QString());
        report.hasAvatarImageBase64 = view.txtValue(QStringLiteral("hasAvatarImageBase64")) == QStringLiteral("1");
        report.avatarImageHash = view.txtValue(QStringLiteral("avatarImageHash")).value_or(QString());
        report.deviceName = view.txtValue(QStringLiteral("deviceName")).value_or(QStringLiteral("Windows PC"));
        report.platform = view.txtValue(QStringLiteral("platform")).value_or(QStringLiteral("windows"));
        report.address = address;
        report.port = *peer->port;
        report.stableDeviceId = view.txtValue(QStringLiteral("stableDeviceId")).value_or(QString());
        if (m_eventHandler) m_eventHandler(report);
    }
}
