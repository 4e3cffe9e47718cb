/*
 * Picks the IPv4 address under which a browser on the local network can most likely reach this
 * device. systemInterfaces() lists the interfaces that are up, and resolveLanIPv4() drops the
 * skipped ones, keeps private addresses and returns the one with the lowest score. The selection
 * works on plain names and address strings, so it can be run on a made-up list as well.
 */
#include "services/web_transfer/web_transfer_lan_address.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QNetworkInterface>

#include "services/discovery/lan_interface.h"

namespace {

// Names of interfaces that never carry the LAN the browser is on; Linux's own virtual ones are
// isLinuxVirtualInterfaceName's.
const QStringList& skippedPrefixes() {
    // Entries must be lower case, because isSkippedInterface() lowers the name before comparing.
    static const QStringList prefixes = {
        QStringLiteral("utun"),   QStringLiteral("awdl"),   QStringLiteral("llw"),    QStringLiteral("gif"),
        QStringLiteral("stf"),    QStringLiteral("bridge"), QStringLiteral("vmnet"),  QStringLiteral("veth"),
        QStringLiteral("pdp_ip"), QStringLiteral("rmnet"),  QStringLiteral("ccmni"),  QStringLiteral("wwan"),
        QStringLiteral("cellular"),
    };
    return prefixes;
}

} // namespace

namespace WebTransferLanAddress {

bool isSkippedInterface(const QString& name) {
    const QString lower = name.toLower();
    return isLinuxVirtualInterfaceName(lower) ||
           std::any_of(skippedPrefixes().begin(), skippedPrefixes().end(),
                       [&](const QString& prefix) { return lower.startsWith(prefix); });
}

bool isPrivateLanIPv4(const QString& address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    const int first = parts.at(0).toInt(); // not a number: 0
    const int second = parts.at(1).toInt();
    if (parts.at(0) == QLatin1String("127")) return false;
    if (first == 169 && second == 254) return false;
    if (first == 10) return true;
    if (first == 172 && second >= 16 && second <= 31) return true;
    return address.startsWith(QLatin1String("192.168"));
}

int lanAddressScore(const QString& interfaceName, const QString& address) {
    const QString name = interfaceName.toLower();
    // Unknown names stay behind every recognised one: at best 95, against at worst 35.
    int base = 100;
    // en0 has to be tested before the general "en" prefix below, which would also match it.
    if (name == QLatin1String("en0") || name.startsWith(QLatin1String("wlan")) ||
        name.startsWith(QLatin1String("wlp")) || name.contains(QLatin1String("wifi"))) {
        base = 0;
    } else if (name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth"))) {
        base = 10;
    } else if (name.startsWith(QLatin1String("ap")) || name.startsWith(QLatin1String("swlan"))) {
        base = 20;
    }
    if (address.startsWith(QLatin1String("192.168"))) return base - 5;
    if (address.split(QLatin1Char('.')).value(0).toInt() == 10) return base + 15;
    return base;
}

std::optional<QString> resolveLanIPv4(const QList<WebTransferInterface>& interfaces) {
    std::vector<std::pair<QString, int>> candidates;
    for (const WebTransferInterface& interface : interfaces) {
        if (isSkippedInterface(interface.name)) continue;
        for (const QString& address : interface.addresses) {
            if (isPrivateLanIPv4(address)) candidates.emplace_back(address, lanAddressScore(interface.name, address));
        }
    }
    if (candidates.empty()) return std::nullopt;
    // A stable sort keeps the order of the input among equal scores, so the interface listed first
    // wins a tie.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return candidates.front().first;
}

QList<WebTransferInterface> systemInterfaces() {
    QList<WebTransferInterface> result;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : all) {
        // A down interface's address would give a URL nobody can open.
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)) continue;
        WebTransferInterface entry{interface.name(), {}};
        for (const QNetworkAddressEntry& address : interface.addressEntries()) {
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol) entry.addresses << address.ip().toString();
        }
        // An interface without IPv4 is still listed, with no addresses, and so yields no
        // candidate.
        result << entry;
    }
    return result;
}

} // namespace WebTransferLanAddress
