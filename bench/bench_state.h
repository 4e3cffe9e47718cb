#pragma once

// A state with the real link service on loopback and a history of ordinary texts, for the benches
// that measure what a peer's traffic costs the state.

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <functional>
#include <memory>

#include "services/link/velmora_connection_service.h"
#include "state/app_state.h"
#include "state/history/history_data.h"
#include "state/ports/link_service_adapter.h"

// Writes "messages.json" into `folder` with `count` texts of one conversation.
inline void writeBenchHistory(const QString& folder, int count, const QString& contactId) {
    HistoryData data;
    for (int i = 0; i < count; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("local-%1").arg(1'700'000'000'000'000LL + i);
        m.contactId = contactId;
        m.timestamp = DateTime::fromMicros(1'700'000'000'000'000LL + std::int64_t(i) * 1'000'000);
        m.direction = i % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
        m.kind = TransferKind::text;
        m.text = QStringLiteral("Message number %1 with a few words of ordinary chat text in it.").arg(i);
        data.messages[m.contactId].append(m);
    }
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("messages.json")));
    file.open(QIODevice::WriteOnly);
    file.write(data.toBytes(QString()));
}

// The state's link: the real service on loopback, any free port; `link` is set to it.
inline std::function<std::unique_ptr<LinkServicePort>(const LocalServiceIdentity&)>
loopbackLink(VelmoraConnectionService*& link) {
    return [&link](const LocalServiceIdentity& identity) -> std::unique_ptr<LinkServicePort> {
        VelmoraConnectionService::Options linkOptions;
        linkOptions.preferredPort = 0;
        linkOptions.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
        auto service = std::make_unique<VelmoraConnectionService>(identity.avatarAsset, identity.avatarImageBase64,
                                                                  identity.peerId, identity.stableDeviceId,
                                                                  identity.name, linkOptions);
        link = service.get();
        return std::make_unique<LinkServiceAdapter>(std::move(service));
    };
}
