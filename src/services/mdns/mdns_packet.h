#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <optional>

// TXT key/value strings in record order; a later string with the same key replaces the value.
using MdnsTxt = QList<QPair<QString, QString>>;

// One resource record of the four types the browser keeps. Only the fields of its type are set.
struct MdnsRecord {
    static constexpr int TypeA = 1;
    static constexpr int TypePtr = 12;
    static constexpr int TypeTxt = 16;
    static constexpr int TypeSrv = 33;

    std::optional<MdnsTxt> txt;
    QString name;
    int type = 0;
    std::uint32_t ttl = 0;
    std::optional<QString> ptrTarget;
    std::optional<QString> srvTarget;
    std::optional<int> port;
    std::optional<QHostAddress> address;

    static MdnsRecord makeA(const QString& name, std::uint32_t ttl, const QHostAddress& address);
    static MdnsRecord makePtr(const QString& name, std::uint32_t ttl, const QString& target);
    static MdnsRecord makeSrv(const QString& name, std::uint32_t ttl, const QString& target, int port);
    static MdnsRecord makeTxt(const QString& name, std::uint32_t ttl, const MdnsTxt& txt);

    // The value of a TXT key, or none.
    std::optional<QString> txtValue(const QString& key) const;
};

// A question; its class is not kept.
struct MdnsQuestion {
    QString name;
    int type = 0;
};

// A decoded packet: questions and the kept records of each section, in packet order.
struct MdnsPacket {
    QList<MdnsQuestion> questions;
    QList<MdnsRecord> answers;
    QList<MdnsRecord> authority;
    QList<MdnsRecord> additional;
};
