#include "state/ports/real_lan_services.h"

#include "services/device/device_info_service.h"
#include "state/ports/discovery_service_adapter.h"
#include "state/ports/link_service_adapter.h"
#include "state/ports/web_transfer_adapter.h"

AppStateServices realLanServices() {
    AppStateServices services;
    services.makeWebTransfer = []() -> std::unique_ptr<WebTransferPort> {
        return std::make_unique<WebTransferAdapter>(std::make_unique<WebTransferSessionService>());
    };
    services.makeLink = [](const LocalServiceIdentity& identity) -> std::unique_ptr<LinkServicePort> {
        return std::make_unique<LinkServiceAdapter>(std::make_unique<VelmoraConnectionService>(
            identity.avatarAsset, identity.avatarImageBase64, identity.peerId, identity.stableDeviceId, identity.name));
    };
    services.makeDiscovery = [](const LocalServiceIdentity& identity,
                                std::function<int()> linkPort) -> std::unique_ptr<DiscoveryServicePort> {
        VelmoraDiscoveryService::Options options;
        options.deviceLabel = []() { return DeviceInfoService::label(); };
        return std::make_unique<DiscoveryServiceAdapter>(std::make_unique<VelmoraDiscoveryService>(
            identity.name, identity.avatarAsset, identity.avatarImageBase64, identity.peerId, identity.stableDeviceId,
            std::move(linkPort), std::move(options)));
    };
    return services;
}
