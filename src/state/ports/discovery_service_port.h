#pragma once

#include <QList>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

#include "models/discovered_peer.h"
#include "state/subscription.h"

// What AppState needs of discovery: start it (beacons, multicast DNS), switch the probe sweep,
// take its peer lists, hand it profile changes, and take it down.
class DiscoveryServicePort {
public:
    virtual ~DiscoveryServicePort() = default;

    // Brings the service up; a second call while running does nothing.
    virtual QCoro::Task<void> start() = 0;
    // Switches the TCP probe sweep; while stopped it only records the wish.
    virtual void setActiveScanning(bool enabled) = 0;
    // Each list is the whole peer table, most recently seen first.
    virtual Subscription subscribePeers(std::function<void(const QList<DiscoveredPeer>&)> listener) = 0;
    virtual void setOnPermissionDenied(std::function<void()> callback) = 0;
    virtual void updateProfile(const QString& name, const QString& avatarAsset, const QString& avatarImageBase64,
                               const QString& linkId) = 0;
    // Drops a peer from the table without publishing; its next sighting publishes it again.
    virtual void forgetPeer(const QString& id) = 0;
    // Stops everything and closes the peer stream.
    virtual void dispose() = 0;
};
