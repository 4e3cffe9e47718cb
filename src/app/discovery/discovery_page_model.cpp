/*
 * Turns the discovery source's state into the figures and cards the radar page binds to, and
 * carries out taps on those cards. The data flows one way: refresh() reads the source, builds a
 * fresh card list, compares it with the last announced one and emits changed() only on a
 * difference. Taps run as coroutines that may wait for a link, then select the contact and signal
 * the shell. The source is borrowed through a pointer, so it must stay alive while the model uses
 * it.
 */
#include "app/discovery/discovery_page_model.h"

#include <QPointF>
#include <QSizeF>

#include "app/desktop/desktop_shell_model.h"
#include "app/discovery/discovery_page_source.h"
#include "app/discovery/radar_geometry.h"
#include "app/views/bounded_text.h"
#include "models/device_platform.h"

namespace {
// The disconnected case leaves the switch and shares the final return, so a value outside the enum
// also reads as "notConnected".
QString stateKey(PeerLinkState state) {
    switch (state) {
    case PeerLinkState::connecting:
        return QStringLiteral("connecting");
    case PeerLinkState::connected:
        return QStringLiteral("connected");
    case PeerLinkState::failed:
        return QStringLiteral("failed");
    case PeerLinkState::disconnected:
        break;
    }
    return QStringLiteral("notConnected");
}
} // namespace

DiscoveryPageModel::DiscoveryPageModel(DiscoveryPageSource& source, QObject* parent)
    : QObject(parent), m_source(&source) {
    refresh();
}

DiscoveryPageModel::~DiscoveryPageModel() = default;

void DiscoveryPageModel::setSource(DiscoveryPageSource& source) {
    m_source = &source;
    // Forces the next refresh() to emit, even if the new source happens to give the same figures
    // as the old one.
    m_announced = false;
    refresh();
}

void DiscoveryPageModel::refresh() {
    // A change elsewhere (a text, a link's state) that leaves the page as it was is not announced:
    // a new card list would make the radar build its cards again.
    const bool scanning = m_source->isScanning();
    const QList<Contact> devices = m_source->discoverableContacts();
    // Counted before the search and the card limit: with five devices of which four match, the
    // count is 5 and three cards are built.
    const int deviceCount = static_cast<int>(devices.size());
    QVariantList cards;
    for (const Contact& c : devices) {
        // The limit applies to matches and not to devices looked at, so a match late in the list
        // still gets a card while there is room.
        if (cards.size() >= kMaxCards) {
            break;
        }
        if (!DesktopShellModel::matchesSearch(m_searchText, {c.name, c.deviceName, c.ipAddress.value_or(QString())})) {
            continue;
        }
        const PeerLinkState state = m_source->connectionStateFor(c.id);
        cards.append(QVariantMap{
            {QStringLiteral("id"), c.id},
            {QStringLiteral("name"), BoundedText::cut(c.name, BoundedText::kLineChars)},
            {QStringLiteral("deviceName"), BoundedText::cut(c.deviceName, BoundedText::kLineChars)},
            {QStringLiteral("avatarAsset"), c.avatarAsset},
            {QStringLiteral("avatarImageBase64"), c.avatarImageBase64},
            {QStringLiteral("platform"), devicePlatformName(c.platform)},
            {QStringLiteral("online"), c.isOnline},
            {QStringLiteral("stateKey"), stateKey(state)},
            {QStringLiteral("connected"), state == PeerLinkState::connected},
            {QStringLiteral("connecting"), state == PeerLinkState::connecting},
            {QStringLiteral("failed"), state == PeerLinkState::failed},
            {QStringLiteral("joining"), m_joining.contains(c.id)},
        });
    }
    // Cards are compared by value, so any changed field, the joining mark included, counts as a
    // difference.
    if (m_announced && scanning == m_scanning && deviceCount == m_deviceCount && cards == m_cards) {
        return;
    }
    m_announced = true;
    m_scanning = scanning;
    m_deviceCount = deviceCount;
    m_cards = std::move(cards);
    emit changed();
}

void DiscoveryPageModel::setSearchText(const QString& text) {
    if (text != m_searchText) {
        m_searchText = text;
        m_announced = false; // the search text itself is announced with the cards
        refresh();
    }
}

void DiscoveryPageModel::toggleScanning() {
    // Leaves m_scanning alone: the page's own value follows at the next refresh().
    m_source->setScanning(!m_source->isScanning());
}

void DiscoveryPageModel::openCard(const QString& id) {
    openCardAsync(id);
}

// The id is taken by value because the coroutine outlives the call that started it; a reference
// could dangle after the wait.
QCoro::Task<void> DiscoveryPageModel::openCardAsync(QString id) {
    const PeerLinkState state = m_source->connectionStateFor(id);
    if (state == PeerLinkState::connecting) {
        co_return;
    }
    // Taken before the wait, since the model may be destroyed while the link is being made; no
    // member may be touched afterwards until the token has been checked.
    const auto alive = m_alive.token();
    if (state != PeerLinkState::connected) {
        auto attempt = m_source->connectToPeer(id);
        const bool connected = co_await attempt;
        if (!alive || !connected) {
            co_return;
        }
    }
    m_source->selectContact(id);
    emit showChats();
}

void DiscoveryPageModel::joinCard(const QString& id) {
    joinCardAsync(id);
}

QCoro::Task<void> DiscoveryPageModel::joinCardAsync(QString id) {
    const auto alive = m_alive.token();
    if (m_source->connectionStateFor(id) != PeerLinkState::connected) {
        // The card shows the tap waiting, also when it joins an attempt the state does not show
        // (an automatic reconnect runs without marking the device as connecting).
        ++m_joining[id];
        refresh();
        // A second tap while connecting waits for the same attempt.
        auto attempt = m_source->connectToPeer(id);
        const bool connected = co_await attempt;
        if (!alive) {
            co_return;
        }
        // Counts taps rather than setting a flag: after two taps the count is 2, the first to
        // resume leaves 1 and the card stays marked, the second removes the entry. The entry has
        // to go at zero because refresh() tests contains() and not the number.
        if (--m_joining[id] <= 0) {
            m_joining.remove(id);
        }
        refresh();
        // Comes after the count is lowered, so a failed attempt also clears the card's mark.
        if (!connected) {
            co_return;
        }
    }
    m_source->selectContact(id);
    emit deviceOpened(id);
}

double DiscoveryPageModel::radarSide(double width, double height) {
    return RadarGeometry::side(width, height);
}

QSizeF DiscoveryPageModel::radarBox(double width, double height) {
    return RadarGeometry::box(width, height);
}

QSizeF DiscoveryPageModel::radarDisc(double width, double height) {
    return RadarGeometry::disc(width, height);
}

QPointF DiscoveryPageModel::peerOffset(int index, double side) {
    return RadarGeometry::peerOffset(index, side);
}
