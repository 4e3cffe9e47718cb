/*
 * Lists the IPv4 addresses of the interfaces that are up, one entry per address, so an interface
 * with two addresses appears twice.
 */
#include "services/lan_interface.h"

#include <QNetworkInterface>

QList<LanInterface> systemLanInterfaces() {
    QList<LanInterface> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp)) continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            // Loopback is not filtered out, and the broadcast address is null where the entry has
            // none.
            result.append(LanInterface{iface.name(), iface.index(), entry.ip(), entry.broadcast()});
        }
    }
    return result;
}
