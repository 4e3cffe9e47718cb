/*
 * Turns the process's open-file limit into socket caps and returns factories for the link,
 * browser-transfer and discovery services. The caps are computed once and copied into each
 * factory, so the three services are sized from the same figures. No service is built until its
 * factory is called; each call then builds a new one and wraps it in the adapter for its port.
 */
#include "state/ports/real_lan_services.h"

#include "services/device/device_info_service.h"
#include "state/ports/discovery_service_adapter.h"
#include "state/ports/link_service_adapter.h"
#include "state/ports/web_transfer_adapter.h"
#include "utils/descriptor_caps.h"
#include "utils/process_resources.h"

VelmoraConnectionService::Options linkOptions(const DescriptorCaps& caps) {
    VelmoraConnectionService::Options options;
    options.maxLinkedPeers = caps.linkedPeers;
    options.maxUnboundSockets = caps.unboundSockets;
    // The per-address cap keeps its default unless the total is smaller: if the default were 8 and
    // the total 5, one address would get 5.
    options.maxUnboundSocketsPerAddress = std::min(options.maxUnboundSocketsPerAddress, caps.unboundSockets);
    options.maxSockets = caps.linkSockets;
    return options;
}

// 40 connections allow one address at most 10, or the default if that is lower. With 3 connections
// the integer division gives 0, so the floor of 1 keeps browsers from being shut out.
MhdLoopServer::Limits webLimits(const DescriptorCaps& caps) {
    MhdLoopServer::Limits limits;
    limits.connectionLimit = static_cast<unsigned>(caps.webConnections);
    // A few browsers together still leave room for one more.
    limits.perAddressLimit = std::min(limits.perAddressLimit, std::max(1U, limits.connectionLimit / 4));
    return limits;
}

AppStateServices realLanServices() {
    AppStateServices services;
    // Sized to the descriptors this process really has, so outside traffic never takes the last.
    const DescriptorCaps caps = DescriptorCaps::forLimit(ProcessResources::openFileLimit());
    services.makeWebTransfer = [caps]() -> std::unique_ptr<WebTransferPort> {
        WebTransferSessionOptions options;
        options.limits = webLimits(caps);
        return std::make_unique<WebTransferAdapter>(std::make_unique<WebTransferSessionService>(std::move(options)));
    };
    services.makeLink = [caps](const LocalServiceIdentity& identity) -> std::unique_ptr<LinkServicePort> {
        return std::make_unique<LinkServiceAdapter>(std::make_unique<VelmoraConnectionService>(
            identity.avatarAsset, identity.avatarImageBase64, identity.peerId, identity.stableDeviceId, identity.name,
            linkOptions(caps)));
    };
    // The link port comes in as a function, so it can be read after the link server has bound
    // instead of being fixed here.
    services.makeDiscovery = [caps](const LocalServiceIdentity& identity,
                                    std::function<int()> linkPort) -> std::unique_ptr<DiscoveryServicePort> {
        VelmoraDiscoveryService::Options options;
        options.probeWorkers = caps.probeWorkers;
        options.deviceLabel = []() { return DeviceInfoService::label(); };
        return std::make_unique<DiscoveryServiceAdapter>(std::make_unique<VelmoraDiscoveryService>(
            identity.name, identity.avatarAsset, identity.avatarImageBase64, identity.peerId, identity.stableDeviceId,
            std::move(linkPort), std::move(options)));
    };
    return services;
}
