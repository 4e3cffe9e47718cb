/*
 * Finds peers on the local network through UDP beacons, multicast DNS reports and a sweep of TCP
 * probes. Each source turns its input into a DiscoveredPeer and hands it to _upsertPeer, which
 * merges sightings by id into one table; a visible change schedules one peersStream emission. The
 * outgoing beacon, mDNS announcement and probe hello share the payload of _bonjourPayload. stop()
 * empties the table and allows another start(), while dispose() is final. Coroutines that may
 * outlive a run check an alive token, the running flag or the scan generation after waiting.
 */
#include "services/discovery/velmora_discovery_service.h"

#include <algorithm>

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

#include "services/link/link_packet_codec.h"
#include "services/discovery/tcp_probe.h"
#include "utils/avatar_image_hash.h"
#include "utils/json_file.h"

// Beacon datagram (UTF-8 JSON object, one per datagram, no line end), keys in this order:
//   {"protocol":"ondalix.discovery.v1","id":peer id,"stableDeviceId":text,"name":text,
//    "avatarAsset":text,"hasAvatarImageBase64":bool,"avatarImageHash":8 hex digits or "",
//    "deviceName":text,"platform":"windows","port":link port,"timestamp":ms since the epoch}
// Probe hello (one line): the same keys up to "port", then "type":"hello","peerId":own id,
// "probe":true, and "\n".

namespace {

const char* const kProtocol = "ondalix.discovery.v1";
// A beacon or answer without a usable link port points at the default link port.
constexpr int kDefaultLinkPort = 45322;
// A beacon is a few hundred bytes; anything longer is not one of ours.
constexpr qint64 kMaxBeaconBytes = 8 * 1024;
// Back-off after failed beacons: 2^(failures-1) s, clamped to 2..60 s; failures clamped to 1..8.
constexpr int kMaxBeaconFailures = 8;
constexpr std::int64_t kMinBackoffMs = 2000;
constexpr std::int64_t kMaxBackoffMs = 60000;
constexpr quint16 kMinPort = 1;
constexpr quint16 kMaxPort = 65535;
const char* const kFallbackDeviceName = "Windows PC";
const char* const kDefaultPeerName = "Parlio User";

const QStringList& virtualPrefixes() {
    // The system's own virtual adapters; the Linux ones are isLinuxVirtualInterfaceName's.
    static const QStringList prefixes{
        QStringLiteral("utun"), QStringLiteral("awdl"),   QStringLiteral("llw"),   QStringLiteral("gif"),
        QStringLiteral("stf"),  QStringLiteral("bridge"), QStringLiteral("vmnet"), QStringLiteral("veth"),
    };
    return prefixes;
}

std::optional<nlohmann::ordered_json> parseObject(const QByteArray& bytes) {
    // The encoding is checked before parsing, and anything but an object is refused, so callers
    // can look up keys straight away.
    if (!fromStrictUtf8Text(bytes)) return std::nullopt;
    auto value = parseJson(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// Each listed key must be a string, null or absent.
bool textFieldsValid(const nlohmann::ordered_json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto it = object.find(key);
        // A wrong type makes the caller drop the whole message, while null or a missing key lets
        // it use a fallback. So a "name" of 5 rejects a beacon, and a null "name" gives the
        // default name.
        if (it != object.end() && !it->is_string() && !it->is_null()) return false;
    }
    return true;
}

std::optional<QString> optionalText(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return fromStd(it->get<std::string>());
}

QString textOr(const nlohmann::ordered_json& object, const char* key, const QString& fallback) {
    return optionalText(object, key).value_or(fallback);
}

// An integer port in 1..65535; anything else (0, negative, too large, not an integer) is no port.
std::optional<int> validPort(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    // The JSON type decides: 45322 is accepted, while 45322.0 and "45322" count as no port.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are read as unsigned, so a number above the signed 64-bit range cannot wrap
    // to a small or negative one before the range check.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value < kMinPort || value > kMaxPort) return std::nullopt;
        return static_cast<int>(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < kMinPort || value > kMaxPort) return std::nullopt;
    return static_cast<int>(value);
}

bool isUsableLanAddress(const LanInterface& iface) {
    if (iface.address.protocol() != QAbstractSocket::IPv4Protocol) return false;
    if (iface.address.isLoopback() || iface.address.isLinkLocal()) return false;
    return !VelmoraDiscoveryService::_isVirtualInterface(iface.name);
}

// Dotted text split in four parts, not loopback nor link-local.
std::optional<QStringList> hostParts(const QString& address) {
    // Both callers pass text produced by QHostAddress for an IPv4 address, so the parts are not
    // tested for being numbers.
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    if (parts[0] == QLatin1String("127")) return std::nullopt;
    if (parts[0] == QLatin1String("169") && parts[1] == QLatin1String("254")) return std::nullopt;
    return parts;
}

} // namespace

// One sweep's work list, shared by its workers through a shared_ptr so that it lasts until the
// last of them ends. The workers run on the event loop and take their next pair by raising the
// counter, which therefore needs no lock.
struct VelmoraDiscoveryService::Sweep {
    std::uint64_t generation = 0;
    QStringList candidates;
    int counter = 0; // c: host c / 2, port index c % 2
};

VelmoraDiscoveryService::VelmoraDiscoveryService(QString name, QString avatarAsset, QString avatarImageBase64,
                                                 QString localPeerId, QString stableDeviceId,
                                                 LinkPortProvider linkPortProvider, Options options,
                                                 const Clock& clock, QObject* parent)
    : QObject(parent),
      m_name(std::move(name)),
      m_avatarAsset(std::move(avatarAsset)),
      m_avatarImageBase64(std::move(avatarImageBase64)),
      m_stableDeviceId(std::move(stableDeviceId)),
      m_linkPortProvider(std::move(linkPortProvider)),
      m_localPeerId(std::move(localPeerId)),
      m_options(std::move(options)),
      m_clock(clock),
      m_udpPort(m_options.udpPort),
      m_emitTimer(new QTimer(this)) {
    // Without a port there would be no host and port pair to probe, and the sweep would find
    // nothing.
    if (m_options.probePorts.isEmpty()) m_options.probePorts = {static_cast<quint16>(kDefaultLinkPort)};
    m_options.probeWorkers = std::max(1, m_options.probeWorkers);
    // At least one entry must fit: with a limit of 0, the eviction in _upsertPeer would look for
    // the oldest entry of an empty table.
    m_options.maxPeers = std::max(1, m_options.maxPeers);
    // A budget of 0 would make readPendingDatagrams reschedule itself without ever taking a
    // datagram.
    m_options.maxDatagramsPerTurn = std::max(1, m_options.maxDatagramsPerTurn);
    m_emitTimer->setSingleShot(true);
    // A zero interval fires on a later turn of the event loop, so several changes in one turn end
    // in a single list.
    m_emitTimer->setInterval(0);
    connect(m_emitTimer, &QTimer::timeout, this, &VelmoraDiscoveryService::publishNow);
}

VelmoraDiscoveryService::~VelmoraDiscoveryService() {
    // Callbacks and suspended coroutines test their token before they touch members, so the tokens
    // are ended before the rest is torn down.
    m_alive.clear();
    if (m_mdnsService) m_mdnsService->dispose();
}

const QHostAddress& VelmoraDiscoveryService::multicastAddress() {
    static const QHostAddress address(QStringLiteral("239.45.32.21"));
    return address;
}

// --- Life cycle -------------------------------------------------------------------------------

QCoro::Task<> VelmoraDiscoveryService::start() {
    if (m_running || m_disposed) co_return;
    // Set before the steps below, because sending and sweeping check this flag. Nothing in this
    // coroutine is awaited, so the whole start runs inside the call.
    m_running = true;
    // Each start step runs only while still running; a failing one does not stop the others.
    try {
        startUdpDiscovery();
    } catch (...) {
    }
    if (m_running) {
        try {
            startMdnsDiscovery();
        } catch (...) {
        }
    }
    if (!m_running) co_return;

    m_beaconTimer = new QTimer(this);
    // The announcement does not depend on the UDP socket: when no port could be bound, _sendBeacon
    // returns at once and mDNS still goes out.
    connect(m_beaconTimer, &QTimer::timeout, this, [this]() {
        _sendBeacon();
        if (m_mdnsService) m_mdnsService->announce();
    });
    m_beaconTimer->start(m_options.beaconIntervalMs);

    m_pruneTimer = new QTimer(this);
    connect(m_pruneTimer, &QTimer::timeout, this, &VelmoraDiscoveryService::_pruneStalePeers);
    m_pruneTimer->start(m_options.pruneIntervalMs);

    if (m_activeScanning) {
        // The cycle is not awaited; it carries on by itself and keeps going through m_scanTimer.
        auto cycle = _runActiveScanCycle();
        Q_UNUSED(cycle);
    }
    // Sent right away so that peers need not wait a full interval to see this device.
    _sendBeacon();
}

void VelmoraDiscoveryService::startUdpDiscovery() {
    // The unique_ptr owns the socket until it is set up, so an early return destroys it; after
    // release() the QObject parent owns it.
    auto socket = std::make_unique<QUdpSocket>(this);
    const auto mode = QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint;
    if (!socket->bind(QHostAddress::AnyIPv4, m_options.udpPort, mode)) {
        socket = std::make_unique<QUdpSocket>(this);
        // Port 0 lets the system choose a free port. Peers do not send to that port by default,
        // but this device can still send its own beacons.
        if (!socket->bind(QHostAddress::AnyIPv4, 0, mode)) return; // no beacons this run
    }
    // Read back from the socket because it may differ from the requested port; _beaconTargets
    // compares the two.
    m_udpPort = socket->localPort();
    // Lets other copies on this same machine receive the multicast beacons.
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    if (!m_options.multicastGroup.isNull()) socket->joinMulticastGroup(m_options.multicastGroup);
    m_udpSocket = socket.release();
    connect(m_udpSocket, &QUdpSocket::readyRead, this, &VelmoraDiscoveryService::readPendingDatagrams);
    connect(m_udpSocket, &QUdpSocket::errorOccurred, this, [this]() {
        // Send errors inside a beacon are counted there; this is an error of the socket itself.
        if (!m_sendingBeacon) _noteBeaconSendFailure();
    });
}

void VelmoraDiscoveryService::startMdnsDiscovery() {
    if (!m_options.enableMdns) return;
    OndalixMdnsService::Config config = m_options.mdnsConfig;
    // A lister given in the mDNS options takes precedence over the general one.
    if (!config.interfaces && m_options.interfaces) {
        // The same injected interfaces, so tests with a loopback-only list stay off the LAN.
        const LanInterfaceLister lister = m_options.interfaces;
        // The list is built anew on each call, so interfaces that appear or vanish later are taken
        // into account.
        config.interfaces = [lister]() {
            QList<MdnsInterface> result;
            for (const LanInterface& iface : lister()) {
                if (!isUsableLanAddress(iface)) continue;
                result.append(MdnsInterface{iface.name, iface.index, iface.address});
            }
            return result;
        };
    }
    // Captured by value in both callbacks, so a call that arrives after the service has gone gives
    // an empty map or does nothing.
    const auto alive = m_alive.token();
    auto payload = [this, alive]() -> QVariantMap { return alive ? _bonjourPayloadMap() : QVariantMap(); };
    auto handler = [this, alive](const MdnsFoundReport& report) {
        if (alive) _handleBonjourEvent(report);
    };
    m_mdnsService = new OndalixMdnsService(std::move(payload), std::move(handler), config, m_clock, this);
    m_mdnsService->start();
}

void VelmoraDiscoveryService::stop() {
    m_running = false;
    // Workers still waiting on a probe compare this number when they resume. Raising it ends them
    // even if start() was called again in the meantime and m_running is true once more.
    ++m_scanGeneration;
    // The loop goes over the addresses of the members so that the pointers themselves become null;
    // start() and isSweepScheduled() rely on that. Deletion is deferred because stop() may be
    // running inside a timer's own slot.
    for (QTimer** timer : {&m_beaconTimer, &m_pruneTimer, &m_scanTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    if (m_mdnsService) {
        m_mdnsService->dispose();
        m_mdnsService->deleteLater();
        m_mdnsService = nullptr;
    }
    if (m_udpSocket) {
        // Disconnected first, so that closing the socket cannot call back into the service.
        m_udpSocket->disconnect(this);
        m_udpSocket->close();
        m_udpSocket->deleteLater();
        m_udpSocket = nullptr;
    }
    // Back to the requested port, since the last run may have ended up on one chosen by the
    // system.
    m_udpPort = m_options.udpPort;
    m_scanInProgress = false;
    m_readScheduled = false;
    // A new start must not inherit the waiting time of the previous run, or its first beacon would
    // be held back.
    m_beaconFailures = 0;
    m_beaconBackoffUntil.reset();
    m_peers.clear();
    // A pending emission is cancelled and the empty list goes out directly, so listeners have it
    // before stop() returns.
    m_emitTimer->stop();
    if (!m_disposed) emit peersStream({});
}

void VelmoraDiscoveryService::dispose() {
    // Must come before the flag is set, since stop() emits the final empty list only while the
    // service is not disposed. A second dispose() emits nothing.
    stop();
    m_disposed = true;
}

void VelmoraDiscoveryService::setActiveScanning(bool value) {
    if (value == m_activeScanning) return;
    m_activeScanning = value;
    // This timer belongs to the pause between two sweeps; left alone, it would start a second
    // cycle beside the one begun below.
    if (m_scanTimer) {
        m_scanTimer->stop();
        m_scanTimer->deleteLater();
        m_scanTimer = nullptr;
    }
    if (!value) {
        // The sweep under way takes no new pair; its probes in flight run out.
        ++m_scanGeneration;
        return;
    }
    // Switching off raised the generation, so this cycle starts a sweep of its own even while
    // probes of the earlier one are still running out.
    if (m_running) {
        auto cycle = _runActiveScanCycle();
        Q_UNUSED(cycle);
    }
}

void VelmoraDiscoveryService::updateProfile(const QString& name, const QString& avatarAsset,
                                            const QString& avatarImageBase64, const QString& linkId) {
    Q_UNUSED(linkId);
    m_name = name;
    m_avatarAsset = avatarAsset;
    m_avatarImageBase64 = avatarImageBase64;
    // Tells peers of the new profile without waiting for the timer; while stopped or backing off,
    // this sends nothing.
    _sendBeacon();
}

bool VelmoraDiscoveryService::isSweepScheduled() const { return m_scanTimer && m_scanTimer->isActive(); }

// --- The table --------------------------------------------------------------------------------

QList<DiscoveredPeer> VelmoraDiscoveryService::peers() const {
    // Sorts pointers, so the entries keep their places in the table and the peers are copied just
    // once, into the result.
    std::vector<const Entry*> order;
    order.reserve(m_peers.size());
    for (const Entry& entry : m_peers) order.push_back(&entry);
    // Sighting order, not wall time: a clock step cannot reorder the list.
    std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->sequence > b->sequence; });
    QList<DiscoveredPeer> result;
    result.reserve(static_cast<qsizetype>(order.size()));
    for (const Entry* entry : order) result.append(entry->peer);
    return result;
}

VelmoraDiscoveryService::Entry* VelmoraDiscoveryService::findEntry(const QString& id) {
    const auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const Entry& e) { return e.peer.id == id; });
    // The pointer leads into the table, so treat it as good only until an entry is added or
    // removed.
    return it == m_peers.end() ? nullptr : &*it;
}

void VelmoraDiscoveryService::forgetPeer(const QString& id) {
    // Nothing is emitted here; listeners see the removal with the next list. A later sighting adds
    // the peer again as new.
    std::erase_if(m_peers, [&](const Entry& e) { return e.peer.id == id; });
}

bool VelmoraDiscoveryService::_upsertPeer(const DiscoveredPeer& sighting) {
    // Own beacons and probes can come back over loopback, and this device must not list itself.
    if (sighting.id == m_localPeerId) return false;
    DiscoveredPeer next = sighting;
    // The table holds the picture's flag and hash, not its data, which would otherwise be copied
    // with each list.
    next.avatarImageBase64.clear();
    const std::int64_t now = m_clock.steadyMillis();
    Entry* entry = findEntry(sighting.id);
    if (!entry) {
        // A full table gives up the peer whose last sighting is oldest. That needs no signal of
        // its own, because the new peer below reports a change anyway.
        if (static_cast<int>(m_peers.size()) >= m_options.maxPeers) {
            const auto oldest = std::min_element(m_peers.begin(), m_peers.end(), [](const Entry& a, const Entry& b) {
                return a.sequence < b.sequence;
            });
            m_peers.erase(oldest);
        }
        m_peers.push_back(Entry{std::move(next), now, ++m_sequence});
        return true;
    }
    const DiscoveredPeer& old = entry->peer;
    // A worse address does not replace a better one, and address and port move together because
    // they come from the same sighting. With a private address stored (0), a sighting by host name
    // (120) keeps the stored pair; equal scores take the newer pair, so a peer that changes its
    // private address is followed.
    if (_addressScore(next.address) > _addressScore(old.address)) {
        next.address = old.address;
        next.port = old.port;
    }
    // lastSeen is left out on purpose: it differs with each sighting, and comparing it would emit
    // a list for every repeated beacon.
    const bool changed = next.name != old.name || next.stableDeviceId != old.stableDeviceId ||
                         next.avatarAsset != old.avatarAsset ||
                         next.hasAvatarImageBase64 != old.hasAvatarImageBase64 ||
                         next.avatarImageHash != old.avatarImageHash || next.deviceName != old.deviceName ||
                         next.platform != old.platform || next.address != old.address || next.port != old.port;
    // The comparison above must be finished by now, since old refers to the very peer that is
    // overwritten here.
    entry->peer = std::move(next);
    // Renewed even when nothing visible changed, because pruning goes by this time.
    entry->seenSteadyMs = now;
    entry->sequence = ++m_sequence;
    return changed;
}

void VelmoraDiscoveryService::_emit() {
    if (m_disposed) return;
    // A timer already running is not restarted, so a steady stream of changes cannot keep pushing
    // the emission back.
    if (!m_emitTimer->isActive()) m_emitTimer->start();
}

void VelmoraDiscoveryService::publishNow() {
    if (m_disposed) return;
    emit peersStream(peers());
}

void VelmoraDiscoveryService::_pruneStalePeers() {
    const std::int64_t now = m_clock.steadyMillis();
    const auto before = m_peers.size();
    // Measured on the steady clock, so setting the wall clock neither expires nor preserves a
    // peer. One seen exactly expiryMs ago still stays.
    std::erase_if(m_peers, [&](const Entry& e) { return now - e.seenSteadyMs > m_options.expiryMs; });
    if (m_peers.size() != before) _emit();
}

// --- Rules ------------------------------------------------------------------------------------

DevicePlatform VelmoraDiscoveryService::_parsePlatform(const std::optional<QString>& platform, const QString& peerId) {
    // A known platform name wins. Otherwise the prefix of the id decides, so "od-ios-7" with an
    // unknown name gives ios, and an id that fits no prefix gives windows.
    if (platform) {
        if (const auto value = devicePlatformFromName(*platform)) return *value;
    }
    const QString id = peerId.toLower();
    if (id.startsWith(QLatin1String("od-android-"))) return DevicePlatform::android;
    if (id == QLatin1String("od-ios-simulator") || id.startsWith(QLatin1String("od-ios-"))) return DevicePlatform::ios;
    if (id.startsWith(QLatin1String("od-macos-"))) return DevicePlatform::macos;
    return DevicePlatform::windows;
}

bool VelmoraDiscoveryService::_isPrivateLanIPv4(const QString& address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok, 10);
        if (!ok) return false;
    }
    if (values[0] == 10) return true;
    if (values[0] == 172 && values[1] >= 16 && values[1] <= 31) return true;
    return values[0] == 192 && values[1] == 168;
}

bool VelmoraDiscoveryService::_isVirtualInterface(const QString& name) {
    for (const QString& prefix : virtualPrefixes()) {
        // "veth" stands in both prefix lists, so removing it from one alone would not make those
        // adapters usable.
        if (name.startsWith(prefix)) return true;
    }
    return isLinuxVirtualInterfaceName(name);
}

namespace {

bool isSpecialName(const QString& address) {
    const QString name = address.trimmed().toLower();
    return name.isEmpty() || name == QLatin1String("localhost") || name == QLatin1String("0.0.0.0") ||
           name == QLatin1String("::") || name == QLatin1String("::1");
}

// The text as an IP address; text with surrounding white space does not parse.
std::optional<QHostAddress> parseAddress(const QString& text) {
    if (text != text.trimmed()) return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(text)) return std::nullopt;
    return address;
}

} // namespace

int VelmoraDiscoveryService::_addressScore(const QString& address) {
    // Lower is better: a private LAN address beats a public one, IPv6, a host name, and any
    // address that only reaches this machine or nothing at all.
    constexpr int kNowhere = 1000;
    constexpr int kThisMachineOnly = 900;
    constexpr int kNotAnAddress = 120;
    constexpr int kIPv6 = 80;
    constexpr int kPublicIPv4 = 50;
    constexpr int kPrivateIPv4 = 0;
    if (isSpecialName(address)) return kNowhere;
    const auto parsed = parseAddress(address);
    if (!parsed) return kNotAnAddress;
    if (parsed->isLoopback() || parsed->isLinkLocal() || parsed->isMulticast()) return kThisMachineOnly;
    if (parsed->protocol() != QAbstractSocket::IPv4Protocol) return kIPv6;
    // Just the order of the scores matters to _upsertPeer: private IPv4 0, public IPv4 50, IPv6
    // 80, host name 120, then 900 and 1000.
    return _isPrivateLanIPv4(address) ? kPrivateIPv4 : kPublicIPv4;
}

bool VelmoraDiscoveryService::_isUnusablePeerAddress(const QString& address) {
    if (isSpecialName(address)) return true;
    const auto parsed = parseAddress(address);
    // A host name is not refused, because it may still resolve; it merely gets a weak score in
    // _addressScore.
    if (!parsed) return false;
    return parsed->isLoopback() || parsed->isLinkLocal() || parsed->isMulticast() ||
           *parsed == QHostAddress(QHostAddress::AnyIPv4) || *parsed == QHostAddress(QHostAddress::AnyIPv6);
}

QString VelmoraDiscoveryService::_deviceName() const {
    const QString label = m_options.deviceLabel ? m_options.deviceLabel().trimmed() : QString();
    if (!label.isEmpty()) {
        const auto dash = label.indexOf(QLatin1Char('-'));
        // "Windows-00000042" gives "Windows". A label that begins with the dash is kept whole,
        // because cutting there would leave an empty name.
        return dash > 0 ? label.left(dash) : label;
    }
    const QString host = QHostInfo::localHostName().trimmed();
    return host.isEmpty() ? QString::fromLatin1(kFallbackDeviceName) : host;
}

nlohmann::ordered_json VelmoraDiscoveryService::_bonjourPayload() {
    // Hash only when the picture changed since the last payload.
    if (m_avatarImageBase64 != m_hashedImage) {
        m_hashedImage = m_avatarImageBase64;
        m_hashedImageHash = avatarImageHash(m_avatarImageBase64);
    }
    nlohmann::ordered_json payload;
    payload["protocol"] = kProtocol;
    payload["id"] = toStd(m_localPeerId);
    payload["stableDeviceId"] = toStd(m_stableDeviceId);
    payload["name"] = toStd(m_name);
    payload["avatarAsset"] = toStd(m_avatarAsset);
    payload["hasAvatarImageBase64"] = !m_avatarImageBase64.trimmed().isEmpty();
    payload["avatarImageHash"] = toStd(m_hashedImageHash);
    payload["deviceName"] = toStd(_deviceName());
    payload["platform"] = "windows";
    // Without a provider the port is 0, which validPort refuses, so a receiver running this code
    // uses the default link port.
    payload["port"] = m_linkPortProvider ? m_linkPortProvider() : 0;
    return payload;
}

QVariantMap VelmoraDiscoveryService::_bonjourPayloadMap() {
    QVariantMap map;
    // Kept in a named variable because items() refers to the object without owning it; called on a
    // temporary, the loop would run over a destroyed one.
    const nlohmann::ordered_json announcement = _bonjourPayload();
    for (const auto& [key, value] : announcement.items()) {
        const QString name = fromStd(key);
        if (value.is_boolean()) map.insert(name, value.get<bool>());
        else if (value.is_number_integer()) map.insert(name, static_cast<int>(value.get<std::int64_t>()));
        else if (value.is_string()) map.insert(name, fromStd(value.get<std::string>()));
    }
    return map;
}

// --- Beacons ----------------------------------------------------------------------------------

QList<LanInterface> VelmoraDiscoveryService::listInterfaces() const {
    // A lister that throws counts as no interfaces: beacons lose their subnet targets, and the
    // sweep is left with the loopback candidate.
    try {
        return m_options.interfaces ? m_options.interfaces() : systemLanInterfaces();
    } catch (...) {
        return {};
    }
}

QStringList VelmoraDiscoveryService::_interfaceBroadcastAddresses() const {
    QStringList result;
    for (const LanInterface& iface : listInterfaces()) {
        if (!isUsableLanAddress(iface) || !hostParts(iface.address.toString())) continue;
        // The subnet's real broadcast address; a host address is never taken for it.
        if (iface.broadcast.isNull() || iface.broadcast.protocol() != QAbstractSocket::IPv4Protocol) continue;
        const QString text = iface.broadcast.toString();
        // Two addresses in the same subnet share one broadcast address, which should get a single
        // copy of the beacon.
        if (!result.contains(text)) result.append(text);
    }
    return result;
}

QList<QPair<QHostAddress, quint16>> VelmoraDiscoveryService::_beaconTargets() const {
    // One receiver may get the same beacon over several of these routes. The copies carry the same
    // id, so on the receiving side they refresh one table entry.
    QList<QPair<QHostAddress, quint16>> targets;
    const quint16 port = m_options.beaconPort;
    if (m_options.loopbackTarget) targets.append({QHostAddress(QHostAddress::LocalHost), port});
    if (!m_options.multicastGroup.isNull()) targets.append({m_options.multicastGroup, port});
    if (m_options.limitedBroadcast) targets.append({QHostAddress(QHostAddress::Broadcast), port});
    for (const QString& address : _interfaceBroadcastAddresses()) targets.append({QHostAddress(address), port});
    // Bound elsewhere: copies on this machine that did get the usual port still reach us.
    if (m_udpSocket && m_udpPort != port) targets.append({QHostAddress(QHostAddress::LocalHost), m_udpPort});
    return targets;
}

QByteArray VelmoraDiscoveryService::_beaconDatagram() {
    nlohmann::ordered_json beacon = _bonjourPayload();
    // Microseconds divided down to milliseconds. beaconSighting does not read this value; the
    // receiver dates a sighting with its own clock.
    beacon["timestamp"] = m_clock.wallMicros() / 1000;
    return dumpJsonBytes(beacon);
}

void VelmoraDiscoveryService::_sendBeacon() {
    if (!m_udpSocket || !m_running) return;
    // Beacons that fall due during the waiting time are skipped, not queued. The time is steady,
    // so a wall clock change neither shortens nor lengthens it.
    if (m_beaconBackoffUntil && m_clock.steadyMillis() < *m_beaconBackoffUntil) return;
    QByteArray datagram;
    QList<QPair<QHostAddress, quint16>> targets;
    try {
        datagram = _beaconDatagram();
        targets = _beaconTargets();
    } catch (...) {
        // A beacon that cannot be built counts as a failed send, so it is not tried again at full
        // pace.
        _noteBeaconSendFailure();
        return;
    }
    bool taken = false;
    bool errorSeen = false;
    // writeDatagram can raise errorOccurred while it runs; the flag keeps that handler from
    // counting a failure for each target.
    m_sendingBeacon = true;
    for (const auto& [address, port] : targets) {
        const qint64 written = m_udpSocket->writeDatagram(datagram, address, port);
        if (written >= 1) taken = true;
        else if (written < 0) errorSeen = true;
    }
    m_sendingBeacon = false;
    // One accepted target makes the beacon a success, even if others failed, as they may where a
    // machine has no route for multicast. A beacon that fails everywhere counts as one failure,
    // however many targets it had.
    if (taken) {
        m_beaconFailures = 0;
        m_beaconBackoffUntil.reset();
        ++m_beaconsSent;
    } else if (errorSeen) {
        _noteBeaconSendFailure();
    }
}

void VelmoraDiscoveryService::_noteBeaconSendFailure() {
    m_beaconFailures = std::clamp(m_beaconFailures + 1, 1, kMaxBeaconFailures);
    // The first failure gives 1000 ms, raised to 2000; the second gives 2000, the third 4000 and
    // the sixth 32000. The seventh gives 64000, cut to 60000. The cap of 8 on the count also keeps
    // the shift small.
    const std::int64_t wait = std::clamp<std::int64_t>(std::int64_t{1000} << (m_beaconFailures - 1), kMinBackoffMs,
                                                       kMaxBackoffMs);
    m_beaconBackoffUntil = m_clock.steadyMillis() + wait;
}

void VelmoraDiscoveryService::readPendingDatagrams() {
    // Cleared on entry, so that this pass can schedule the next one when it reaches its limit too.
    m_readScheduled = false;
    // A pass scheduled earlier may run after stop() has dropped the socket.
    if (!m_udpSocket) return;
    bool changed = false;
    int taken = 0;
    while (m_udpSocket->hasPendingDatagrams()) {
        if (taken == m_options.maxDatagramsPerTurn) {
            // A flood must not hold the loop: the rest waits for the next turn.
            if (!m_readScheduled) {
                m_readScheduled = true;
                QTimer::singleShot(0, this, &VelmoraDiscoveryService::readPendingDatagrams);
            }
            break;
        }
        // The rest of a longer datagram is discarded, so an object above this size loses its end
        // and fails to parse.
        const QNetworkDatagram datagram = m_udpSocket->receiveDatagram(kMaxBeaconBytes);
        if (!datagram.isValid()) break;
        // Counts datagrams read, not sightings accepted, so unusable ones use up the budget as
        // well.
        ++taken;
        const auto sighting = beaconSighting(datagram.data(), datagram.senderAddress().toString(), m_localPeerId,
                                             DateTime::nowLocal(m_clock));
        if (sighting && _upsertPeer(*sighting)) changed = true;
    }
    // One request for the whole batch, and none when all the beacons merely repeated what the
    // table already had.
    if (changed) _emit();
}

void VelmoraDiscoveryService::_handleDatagram(const QByteArray& bytes, const QHostAddress& sender) {
    const auto sighting = beaconSighting(bytes, sender.toString(), m_localPeerId, DateTime::nowLocal(m_clock));
    if (sighting && _upsertPeer(*sighting)) _emit();
}

std::optional<DiscoveredPeer> VelmoraDiscoveryService::beaconSighting(const QByteArray& bytes,
                                                                      const QString& senderAddress,
                                                                      const QString& localPeerId,
                                                                      const DateTime& now) {
    // Works from its arguments alone and leaves the table untouched. Protocol and id are required;
    // other missing fields get defaults.
    const auto object = parseObject(bytes);
    if (!object) return std::nullopt;
    const auto protocol = object->find("protocol");
    if (protocol == object->end() || !protocol->is_string() || protocol->get<std::string>() != kProtocol) {
        return std::nullopt;
    }
    const auto id = optionalText(*object, "id");
    // Multicast loopback and the loopback target bring this device's own beacons back, and they
    // are dropped here.
    if (!id || *id == localPeerId) return std::nullopt;
    if (!textFieldsValid(*object, {"id", "platform", "stableDeviceId", "name", "avatarAsset", "avatarImageHash",
                                   "deviceName"})) {
        return std::nullopt;
    }
    DiscoveredPeer peer;
    peer.id = *id;
    peer.stableDeviceId = textOr(*object, "stableDeviceId", *id);
    peer.name = textOr(*object, "name", QString::fromLatin1(kDefaultPeerName));
    peer.avatarAsset = textOr(*object, "avatarAsset", {});
    peer.avatarImageHash = textOr(*object, "avatarImageHash", {});
    const auto hasImage = object->find("hasAvatarImageBase64");
    // A hash implies a picture, so the peer is marked as having one even when the flag is missing
    // or false.
    peer.hasAvatarImageBase64 =
        (hasImage != object->end() && hasImage->is_boolean() && hasImage->get<bool>()) || !peer.avatarImageHash.isEmpty();
    peer.deviceName = textOr(*object, "deviceName", QStringLiteral("Unknown Device"));
    peer.platform = _parsePlatform(optionalText(*object, "platform"), *id);
    // The address is the one the datagram came from; the body of a beacon carries none.
    peer.address = senderAddress;
    peer.port = validPort(*object, "port").value_or(kDefaultLinkPort);
    peer.lastSeen = now;
    return peer;
}

// --- Multicast DNS ----------------------------------------------------------------------------

void VelmoraDiscoveryService::_handleBonjourEvent(const MdnsFoundReport& report) {
    // An error while handling a report drops that report and does not travel back into the mDNS
    // service that made the call.
    try {
        if (report.event != QLatin1String("found") || report.id == m_localPeerId) return;
        if (report.address.isEmpty() || report.port < kMinPort || report.port > kMaxPort) return;
        // An address that reaches just this machine, or nothing at all, would make later
        // connections to the peer go astray.
        if (_isUnusablePeerAddress(report.address)) return;
        DiscoveredPeer peer;
        peer.id = report.id;
        // Reports without a stable id keep the one a beacon gave, so the two never flip it.
        if (!report.stableDeviceId.isEmpty()) peer.stableDeviceId = report.stableDeviceId;
        else if (const Entry* entry = findEntry(report.id)) peer.stableDeviceId = entry->peer.stableDeviceId;
        else peer.stableDeviceId = report.id;
        peer.name = report.name;
        peer.avatarAsset = report.avatarAsset;
        peer.avatarImageHash = report.avatarImageHash;
        peer.hasAvatarImageBase64 = report.hasAvatarImageBase64 || !report.avatarImageHash.isEmpty();
        peer.deviceName = report.deviceName;
        peer.platform = _parsePlatform(report.platform, report.id);
        peer.address = report.address;
        peer.port = report.port;
        peer.lastSeen = DateTime::nowLocal(m_clock);
        // A report counts as a sighting like any other: it renews the peer's time, and a worse
        // address does not displace a better one.
        if (_upsertPeer(peer)) _emit();
    } catch (...) {
    }
}

// --- The probe sweep --------------------------------------------------------------------------

bool VelmoraDiscoveryService::sweepWanted(std::uint64_t generation) const {
    // The generation is needed besides the two flags: after a quick stop and start both are true
    // again, yet the old sweep must still end.
    return m_running && m_activeScanning && generation == m_scanGeneration;
}

// Runs one sweep and then arms a timer that calls this again after the pause. The pause is a timer
// and not a wait inside a loop, so stop() and setActiveScanning() can cancel it.
QCoro::Task<> VelmoraDiscoveryService::_runActiveScanCycle() {
    if (!m_running || !m_activeScanning) co_return;
    if (m_scanTimer) {
        m_scanTimer->stop();
        m_scanTimer->deleteLater();
        m_scanTimer = nullptr;
    }
    const auto alive = m_alive.token();
    // Remembered before the wait. If the run changed meanwhile, a newer cycle owns m_scanTimer,
    // and this one must leave it alone.
    const std::uint64_t generation = m_scanGeneration;
    auto sweep = _activeTcpScan();
    co_await sweep;
    // The token comes first, because sweepWanted reads members that may be gone.
    if (!alive || !sweepWanted(generation)) co_return;
    if (m_scanTimer) m_scanTimer->deleteLater();
    m_scanTimer = new QTimer(this);
    m_scanTimer->setSingleShot(true);
    QTimer* timer = m_scanTimer;
    connect(timer, &QTimer::timeout, this, [this, timer]() {
        // The member is cleared before the timer is deleted, so the next cycle does not stop and
        // delete it a second time.
        if (m_scanTimer == timer) m_scanTimer = nullptr;
        timer->deleteLater();
        auto cycle = _runActiveScanCycle();
        Q_UNUSED(cycle);
    });
    timer->start(m_options.sweepPauseMs);
}

QCoro::Task<> VelmoraDiscoveryService::_activeTcpScan() {
    const std::uint64_t generation = m_scanGeneration;
    if (!sweepWanted(generation)) co_return;
    // A sweep of this run is under way; one of an older generation only finishes its probes.
    if (m_scanInProgress && m_sweepGeneration == generation) co_return;
    m_scanInProgress = true;
    m_sweepGeneration = generation;
    const auto alive = m_alive.token();

    auto sweep = std::make_shared<Sweep>();
    sweep->generation = generation;
    // Listed once per sweep; a change of network is picked up by the next one.
    sweep->candidates = _candidateLanAddresses();
    if (sweep->candidates.isEmpty()) {
        m_scanInProgress = false;
        co_return;
    }
    std::vector<QCoro::Task<>> workers;
    workers.reserve(static_cast<std::size_t>(m_options.probeWorkers));
    // QCoro tasks start running when they are created, so all workers probe side by side, although
    // the loop below awaits them one after another.
    for (int i = 0; i < m_options.probeWorkers; ++i) workers.push_back(sweepWorker(sweep));
    for (auto& worker : workers) {
        co_await worker;
    }
    if (!alive) co_return;
    // A newer sweep may have taken over while this one ran out; clearing the flag then would let a
    // further sweep start beside it.
    if (m_sweepGeneration == generation) m_scanInProgress = false;
    ++m_sweepsCompleted;
}

QCoro::Task<> VelmoraDiscoveryService::sweepWorker(std::shared_ptr<Sweep> sweep) {
    const auto alive = m_alive.token();
    const int ports = static_cast<int>(m_options.probePorts.size());
    // Three hosts and two ports make six pairs, numbered 0 to 5. Pair 3 is host 3 / 2 = 1 and port
    // 3 % 2 = 1, so the ports of one host are tried before the next host.
    const int pairs = static_cast<int>(sweep->candidates.size()) * ports;
    // Checked again after each probe: once the sweep is no longer wanted, the worker ends and
    // takes no further pair.
    while (alive && sweepWanted(sweep->generation) && sweep->counter < pairs) {
        // Take and raise the counter before any await, so no pair is probed twice or skipped.
        const int c = sweep->counter++;
        const QString host = sweep->candidates[c / ports];
        const quint16 port = m_options.probePorts[c % ports];
        auto probe = _probeTcpPeer(host, port);
        co_await probe;
    }
}

// The host is taken by value because the coroutine still needs it after the probe, when the
// caller's text might be gone.
QCoro::Task<> VelmoraDiscoveryService::_probeTcpPeer(QString host, quint16 port) {
    const auto alive = m_alive.token();
    TcpProbe::Limits limits;
    limits.connectMs = m_options.probeConnectMs;
    limits.answerMs = m_options.probeAnswerMs;
    auto probe = TcpProbe::run(QHostAddress(host), port, _probeHello(), limits);
    const std::optional<QByteArray> line = co_await probe;
    // The generation is not checked, so an answer that arrives just after scanning was switched
    // off is still used while the service runs.
    if (!alive || !m_running || !line) co_return;
    _handleTcpProbeLine(*line, host, port);
}

QByteArray VelmoraDiscoveryService::_probeHello() {
    return LinkPacket::probeHello(_bonjourPayload(), m_localPeerId);
}

void VelmoraDiscoveryService::_handleTcpProbeLine(const QByteArray& line, const QString& host, int port) {
    const auto sighting = probeAnswerSighting(line, host, port, m_localPeerId, DateTime::nowLocal(m_clock));
    if (sighting && _upsertPeer(*sighting)) _emit();
}

std::optional<DiscoveredPeer> VelmoraDiscoveryService::probeAnswerSighting(const QByteArray& line,
                                                                           const QString& host, int port,
                                                                           const QString& localPeerId,
                                                                           const DateTime& now) {
    const auto object = parseObject(line);
    if (!object) return std::nullopt;
    const auto type = optionalText(*object, "type");
    // Both kinds of packet describe the sender, so either one will do as an answer.
    if (!type || (*type != QLatin1String("hello") && *type != QLatin1String("profile"))) return std::nullopt;
    // Answers carry the id as "peerId", where beacons use "id". The probe of this machine can
    // reach this very service, whose answer is dropped here.
    const auto id = optionalText(*object, "peerId");
    if (!id || *id == localPeerId) return std::nullopt;
    if (!textFieldsValid(*object, {"peerId", "platform", "stableDeviceId", "name", "avatarAsset", "avatarImageBase64",
                                   "deviceName"})) {
        return std::nullopt;
    }
    const QString image = textOr(*object, "avatarImageBase64", {});
    DiscoveredPeer peer;
    peer.id = *id;
    peer.stableDeviceId = textOr(*object, "stableDeviceId", *id);
    peer.name = textOr(*object, "name", QString::fromLatin1(kDefaultPeerName));
    peer.avatarAsset = textOr(*object, "avatarAsset", {});
    peer.hasAvatarImageBase64 = !image.isEmpty();
    // An answer carries the picture itself, so the hash is computed here with the same function
    // that the beacons use. Equal pictures then give equal hashes, and the two sources do not
    // report changes by turns.
    peer.avatarImageHash = avatarImageHash(image);
    peer.deviceName = textOr(*object, "deviceName", QStringLiteral("Parlio Device"));
    peer.platform = _parsePlatform(optionalText(*object, "platform"), *id);
    peer.address = host;
    // Without a usable port in the answer, the port that was probed is taken, since the peer has
    // just answered there.
    peer.port = validPort(*object, "port").value_or(port);
    peer.lastSeen = now;
    return peer;
}

QList<int> VelmoraDiscoveryService::_nearbyHostCandidates(int ownHost) {
    // Usual router and DHCP-pool numbers, then the neighbours of the own number.
    static constexpr int kFixed[] = {1, 2, 254, 100, 101, 200};
    constexpr int kNeighbours = 24;
    constexpr int kFirstHost = 1;
    constexpr int kLastHost = 254;
    QSet<int> numbers(std::begin(kFixed), std::end(kFixed));
    for (int k = -kNeighbours; k <= kNeighbours; ++k) {
        const int h = ownHost + k;
        // Own number 10 gives the neighbours 1 to 9 and 11 to 34; with 100, 101, 200 and 254 from
        // the fixed list, that makes 37 numbers. An own number that is in the fixed list stays in,
        // and the caller skips it.
        if (k != 0 && h >= kFirstHost && h <= kLastHost) numbers.insert(h);
    }
    QList<int> result(numbers.begin(), numbers.end());
    // A QSet has no fixed order; sorting makes each sweep go through the hosts in the same order.
    std::sort(result.begin(), result.end());
    return result;
}

QStringList VelmoraDiscoveryService::_candidateLanAddresses() const {
    // This machine comes first, so that another copy running here is found as well, even without a
    // usable network interface.
    QStringList result{QStringLiteral("127.0.0.1")};
    QSet<QString> seen{result.first()};
    for (const LanInterface& iface : listInterfaces()) {
        if (!isUsableLanAddress(iface)) continue;
        const QString address = iface.address.toString();
        const auto parts = hostParts(address);
        // Only private subnets are swept; the neighbours of a public address belong to strangers.
        if (!parts || !_isPrivateLanIPv4(address)) continue;
        bool ok = false;
        int own = (*parts)[3].toInt(&ok);
        if (!ok) own = 0;
        // The first three numbers are kept and the last one is replaced, which treats the subnet
        // as one of 256 addresses whatever its real size is.
        const QString prefix = QStringList(parts->mid(0, 3)).join(QLatin1Char('.')) + QLatin1Char('.');
        for (const int h : _nearbyHostCandidates(own)) {
            const QString candidate = prefix + QString::number(h);
            // Two interfaces in the same subnet produce overlapping candidates; each is probed
            // once, and the interface's own address is left out.
            if (candidate == address || seen.contains(candidate)) continue;
            seen.insert(candidate);
            result.append(candidate);
        }
    }
    return result;
}
