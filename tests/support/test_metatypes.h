#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

#include "engine/encodable_value.h"
#include "models/device_platform.h"
#include "models/discovered_peer.h"
#include "models/file_drop_event.h"
#include "models/peer_link_state.h"
#include "models/transfer_direction.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "models/transfer_status.h"
#include "services/discovery/lan_interface.h"
#include "services/mdns/mdns_packet.h"

// Values that test tables carry, declared in one place: a declaration must stand outside every
// namespace, and the tests of one program share them.
Q_DECLARE_METATYPE(DiscoveredPeer)
Q_DECLARE_METATYPE(EncodableValue)
Q_DECLARE_METATYPE(FileDropEvent)
Q_DECLARE_METATYPE(LanInterface)
Q_DECLARE_METATYPE(MdnsTxt)
Q_DECLARE_METATYPE(PeerLinkState)
Q_DECLARE_METATYPE(TransferDirection)
Q_DECLARE_METATYPE(TransferKind)
Q_DECLARE_METATYPE(TransferMessage)
Q_DECLARE_METATYPE(TransferStatus)
Q_DECLARE_METATYPE(std::optional<DevicePlatform>)
Q_DECLARE_METATYPE(std::optional<QString>)
