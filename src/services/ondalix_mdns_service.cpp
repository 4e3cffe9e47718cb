/*
 * Stores what the service is constructed with and answers each call with a neutral result: the
 * lifecycle calls do nothing, and the getters and helpers return false, zero or empty values,
 * except for the fixed name from serviceType().
 */
#include "services/ondalix_mdns_service.h"

// Work in progress: the responder and browser follow.

struct OndalixMdnsService::Peer {};

QVariantMap MdnsFoundReport::toVariantMap() const { return {}; }

OndalixMdnsService::OndalixMdnsService(PayloadSource payloadSource, EventHandler eventHandler, Config config,
                                       const Clock& clock, QObject* parent)
    : QObject(parent), m_payloadSource(std::move(payloadSource)), m_eventHandler(std::move(eventHandler)),
      m_config(std::move(config)), m_clock(clock) {}
// Delegates with a default Config and the system clock, so the members are initialised in one
// place only.
OndalixMdnsService::OndalixMdnsService(PayloadSource payloadSource, EventHandler eventHandler, QObject* parent)
    : OndalixMdnsService(std::move(payloadSource), std::move(eventHandler), Config{}, Clock::system(), parent) {}
// Defaulted below the definition of Peer, so the type is complete here if destroying a member
// needs it.
OndalixMdnsService::~OndalixMdnsService() = default;
void OndalixMdnsService::start() {}
void OndalixMdnsService::announce() {}
void OndalixMdnsService::query() {}
void OndalixMdnsService::stop() {}
void OndalixMdnsService::dispose() {}
bool OndalixMdnsService::isBound() const { return false; }
quint16 OndalixMdnsService::boundPort() const { return 0; }
void OndalixMdnsService::handleDatagram(const QByteArray&, const QHostAddress&, int) {}
QString OndalixMdnsService::label(const QString&) { return {}; }
QString OndalixMdnsService::instanceName(const QString&) { return {}; }
QString OndalixMdnsService::hostName(const QString&) { return {}; }
// A DNS-SD type: service label, protocol label and the mDNS domain, without a trailing dot, so a
// fully dotted spelling would not compare equal.
QString OndalixMdnsService::serviceType() { return QStringLiteral("_ondalix._tcp.local"); }
QList<MdnsRecord> OndalixMdnsService::localRecords(const QVariantMap&, const QHostAddress&) { return {}; }
QList<MdnsInterface> OndalixMdnsService::systemInterfaces() { return {}; }
bool OndalixMdnsService::isVirtualInterface(const QString&) { return false; }
int OndalixMdnsService::instanceCount() const { return 0; }
