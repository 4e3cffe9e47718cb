#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "state/ports/discovery_service_port.h"
#include "state/ports/link_service_port.h"
#include "state/ports/web_transfer_port.h"

// The values the LAN services are made with.
struct LocalServiceIdentity {
    QString peerId;
    QString stableDeviceId;
    QString name;
    QString avatarAsset;
    QString avatarImageBase64;
};

// How AppState makes its three services; tests hand in fakes, the program the real services.
struct AppStateServices {
    std::function<std::unique_ptr<WebTransferPort>()> makeWebTransfer;
    std::function<std::unique_ptr<LinkServicePort>(const LocalServiceIdentity&)> makeLink;
    // `linkPort` answers the link server's current port each time a beacon is built.
    std::function<std::unique_ptr<DiscoveryServicePort>(const LocalServiceIdentity&, std::function<int()> linkPort)>
        makeDiscovery;
};
