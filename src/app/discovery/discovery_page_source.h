#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/contact.h"
#include "models/peer_link_state.h"

// What the discovery page reads and calls of the app state; tests give their own.
class DiscoveryPageSource {
public:
    virtual ~DiscoveryPageSource() = default;

    virtual bool isScanning() const = 0;
    virtual QList<Contact> discoverableContacts() const = 0;
    virtual PeerLinkState connectionStateFor(const QString& peerId) const = 0;
    virtual void setScanning(bool on) = 0;
    virtual QCoro::Task<bool> connectToPeer(QString peerId) = 0;
    virtual void selectContact(const QString& id) = 0;
};
