// The multicast-DNS reader and the browser behind it: any datagram is decoded within the limits
// or refused whole, and the browser takes what decodes without a crash.
#include <cstdint>

#include "fuzz_check.h"
#include "services/mdns/mdns_reader.h"
#include "services/mdns/ondalix_mdns_service.h"
#include "utils/clock.h"

namespace {

bool nameFits(const QString& name) {
    // 255 bytes on the wire hold at most 254 characters of labels and dots.
    return name.size() <= MdnsReader::MaxNameBytes;
}

bool recordsFit(const QList<MdnsRecord>& records) {
    for (const MdnsRecord& record : records) {
        if (!nameFits(record.name))
            return false;
        if (record.ptrTarget && !nameFits(*record.ptrTarget))
            return false;
        if (record.srvTarget && !nameFits(*record.srvTarget))
            return false;
        if (record.txt) {
            for (const auto& [key, value] : *record.txt)
                if (key.isEmpty() || key.startsWith(QLatin1Char('=')))
                    return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ManualClock clock;
    static OndalixMdnsService service(
        [] {
            return QVariantMap{{QStringLiteral("id"), QStringLiteral("od-windows-self")}};
        },
        [](const MdnsFoundReport&) {}, OndalixMdnsService::Config{}, clock);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto packet = MdnsReader::decodePacket(bytes);
    if (packet) {
        FUZZ_CHECK(packet->questions.size() <= MdnsReader::MaxQuestions);
        FUZZ_CHECK(packet->answers.size() + packet->authority.size() + packet->additional.size() <=
                   MdnsReader::MaxRecords);
        for (const MdnsQuestion& question : packet->questions)
            FUZZ_CHECK(nameFits(question.name));
        FUZZ_CHECK(recordsFit(packet->answers) && recordsFit(packet->authority) && recordsFit(packet->additional));
    }
    service.handleDatagram(bytes, QHostAddress(QStringLiteral("10.77.0.50")), 0);
    FUZZ_CHECK(service.instanceCount() <= OndalixMdnsService::Config{}.maxInstances);
    return 0;
}
