/*
 * Checks the mDNS wire format in both directions: the writer against fixed bytes, the reader
 * against hand-built packets. The helpers at the top assemble headers, names, records and TXT data
 * with MdnsWriter's primitives, and the tests hand the result to MdnsReader::decodePacket, which
 * yields a packet or nothing. Golden bytes pin the output, round trips show that both sides agree,
 * and a table of odd packets pins what is refused and what is skipped. The last test cuts and
 * damages a valid packet. The tests share only constants and helpers, so none depends on another
 * having run.
 */
#include <QtTest>

#include <random>

#include "services/mdns/mdns_packet.h"
#include "services/mdns/mdns_reader.h"
#include "services/mdns/mdns_writer.h"
#include "services/mdns/ondalix_mdns_service.h"
#include "support/test_metatypes.h"

namespace {
const QString Service = QStringLiteral("_ondalix._tcp.local");
// Instance is built from Id when the file's globals are initialised, in the order they stand, so
// Id must stay above it. Host repeats the id as a literal, so a new id has to be changed there and
// in the golden bytes too.
const QString Id = QStringLiteral("od-windows-abc123def456");
const QString Instance = Id + QStringLiteral("._ondalix._tcp.local");
const QString Host = QStringLiteral("ondalix-od-windows-abc123def456.local");

// QVariantMap sorts by key, so the order written here is lost; the TXT order in the golden bytes
// (protocol, id, name and so on) comes from localRecords. Nine of the ten entries end up in the
// TXT record, while port travels in the SRV record.
QVariantMap samplePayload() {
    return {
        {QStringLiteral("protocol"), QStringLiteral("ondalix.discovery.v1")},
        {QStringLiteral("id"), Id},
        {QStringLiteral("stableDeviceId"), QStringLiteral("sd-windows-1")},
        {QStringLiteral("name"), QStringLiteral("Parlio 用户")},
        {QStringLiteral("avatarAsset"), QStringLiteral("fox")},
        {QStringLiteral("hasAvatarImageBase64"), false},
        {QStringLiteral("avatarImageHash"), QString()},
        {QStringLiteral("deviceName"), QStringLiteral("Desk")},
        {QStringLiteral("platform"), QStringLiteral("windows")},
        {QStringLiteral("port"), 45322},
    };
}

// Goes through the service's own record builder, so the tests that use it cover the choice and
// order of records as well as their encoding.
QByteArray sampleResponse() {
    return MdnsWriter::response(OndalixMdnsService::localRecords(samplePayload(), QHostAddress(QStringLiteral("10.77.0.2"))));
}

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Header with the given counts.
QByteArray header(int questions, int answers, int authority = 0, int additional = 0) {
    // The counts are independent of what the caller appends, which lets a row announce more
    // entries than the packet holds.
    QByteArray out;
    MdnsWriter::writeUint16(out, 0);
    // 0x8400 marks an authoritative response. Rows with questions use it too, since the reader
    // takes questions from such a packet as well.
    MdnsWriter::writeUint16(out, 0x8400);
    MdnsWriter::writeUint16(out, static_cast<std::uint16_t>(questions));
    MdnsWriter::writeUint16(out, static_cast<std::uint16_t>(answers));
    MdnsWriter::writeUint16(out, static_cast<std::uint16_t>(authority));
    MdnsWriter::writeUint16(out, static_cast<std::uint16_t>(additional));
    return out;
}

// Names made here carry the writer's own cuts, such as dropped empty labels and the 63-byte limit.
// A name the writer would alter has to be given as raw bytes instead.
QByteArray encodedName(const QString& name) {
    QByteArray out;
    MdnsWriter::writeName(out, name);
    return out;
}

// A resource record with raw data.
QByteArray rawRecord(const QByteArray& owner, int type, const QByteArray& data, std::uint32_t ttl = 120) {
    // The owner goes in as it is, so a caller can pass an encoded name, a pointer such as c00c, or
    // any odd run of labels.
    QByteArray out = owner;
    MdnsWriter::writeUint16(out, static_cast<std::uint16_t>(type));
    MdnsWriter::writeUint16(out, 0x8001);
    MdnsWriter::writeUint32(out, ttl);
    // The length field is the true size of data. Rows that need a mismatch append or chop bytes
    // after this call.
    MdnsWriter::writeUint16(out, static_cast<std::uint16_t>(data.size()));
    return out + data;
}

QByteArray txtData(const QList<QByteArray>& strings) {
    QByteArray out;
    // The length is a single byte, so a string may hold at most 255 bytes. An empty string becomes
    // a lone zero byte.
    for (const auto& s : strings) out += char(s.size()) + s;
    return out;
}
} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills rows for its namesake,
// which then runs once per row. A failed QVERIFY or QCOMPARE returns from the slot, which is why a
// packet is dereferenced only after QVERIFY(packet) or an early return.
class MdnsCodecTest final : public QObject {
    Q_OBJECT

private slots:
    void queryGoldenBytes() {
        // ID and flags are zero and the question count is one. The name is three labels of 8, 4
        // and 5 bytes closed by a zero byte, followed by type 12 (PTR) and class 1.
        const QByteArray expected = hex("0000 0000 0001 0000 0000 0000"
                                        "08 5f6f6e64616c6978 04 5f746370 05 6c6f63616c 00"
                                        "000c 0001");
        QCOMPARE(MdnsWriter::query(Service).toHex(' '), expected.toHex(' '));
    }

    void responseGoldenBytes() {
        // PTR (class 0x0001, shared), SRV/TXT/A (class 0x8001, cache flush); TXT name in UTF-8.
        const QByteArray expected = hex(
            "000084000000000400000000085f6f6e64616c6978045f746370056c6f63616c"
            "00000c000100000078002d176f642d77696e646f77732d616263313233646566"
            "343536085f6f6e64616c6978045f746370056c6f63616c00176f642d77696e64"
            "6f77732d616263313233646566343536085f6f6e64616c6978045f746370056c"
            "6f63616c000021800100000078002d00000000b10a1f6f6e64616c69782d6f64"
            "2d77696e646f77732d616263313233646566343536056c6f63616c00176f642d"
            "77696e646f77732d616263313233646566343536085f6f6e64616c6978045f74"
            "6370056c6f63616c00001080010000007800c11d70726f746f636f6c3d6f6e64"
            "616c69782e646973636f766572792e76311a69643d6f642d77696e646f77732d"
            "616263313233646566343536126e616d653d5061726c696f20e794a8e688b70f"
            "61766174617241737365743d666f7816686173417661746172496d6167654261"
            "736536343d3010617661746172496d616765486173683d0f6465766963654e61"
            "6d653d4465736b10706c6174666f726d3d77696e646f77731b737461626c6544"
            "657669636549643d73642d77696e646f77732d311f6f6e64616c69782d6f642d"
            "77696e646f77732d616263313233646566343536056c6f63616c000001800100"
            "00007800040a4d0002");
        // To check a change by hand: the SRV data is 0x2d = 45 bytes, made of 6 for priority,
        // weight and port (b10a = 45322) and 39 for the host name. The names are written out in
        // full with no pointers, which the damage test below relies on when it moves these
        // records.
        QCOMPARE(sampleResponse().toHex(), expected.toHex());
    }

    void responseDecodesBack() {
        const auto packet = MdnsReader::decodePacket(sampleResponse());
        QVERIFY(packet);
        QCOMPARE(packet->answers.size(), 4);
        const auto& ptr = packet->answers[0];
        QCOMPARE(ptr.type, MdnsRecord::TypePtr);
        QCOMPARE(ptr.name, Service);
        QCOMPARE(*ptr.ptrTarget, Instance);
        const auto& srv = packet->answers[1];
        QCOMPARE(*srv.srvTarget, Host);
        QCOMPARE(*srv.port, 45322);
        QCOMPARE(srv.ttl, 120u);
        const auto& txt = packet->answers[2];
        QCOMPARE(txt.txtValue(QStringLiteral("name")), QStringLiteral("Parlio 用户"));
        QCOMPARE(txt.txtValue(QStringLiteral("stableDeviceId")), QStringLiteral("sd-windows-1"));
        // QCOMPARE treats a null and an empty QString as equal, so this line accepts either. The
        // count of nine below includes the avatarImageHash string, whose value is empty.
        QCOMPARE(txt.txtValue(QStringLiteral("avatarImageHash")), QString());
        QCOMPARE(txt.txt->size(), 9);
        QCOMPARE(txt.txt->first().first, QStringLiteral("protocol"));
        const auto& a = packet->answers[3];
        QCOMPARE(a.name, Host);
        QCOMPARE(*a.address, QHostAddress(QStringLiteral("10.77.0.2")));
    }

    void textRoundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("cjk") << QStringLiteral("Parlio 用户");
        QTest::newRow("latin1") << QStringLiteral("Café é");
        QTest::newRow("emoji") << QStringLiteral("Ana 🦊");
        QTest::newRow("ascii") << QStringLiteral("Plain Name");
    }
    void textRoundTrip() {
        QFETCH(QString, text);
        // The same text is sent once as a TXT value and once as a label, because the two come back
        // differently: the value keeps its case, the name does not. A new row needs a text without
        // dots that fits in a 63-byte label.
        const auto records = QList<MdnsRecord>{
            MdnsRecord::makeTxt(Instance, 120, {{QStringLiteral("name"), text}}),
            MdnsRecord::makePtr(Service, 120, text + QStringLiteral("._ondalix._tcp.local")),
        };
        const auto packet = MdnsReader::decodePacket(MdnsWriter::response(records));
        QVERIFY(packet);
        QCOMPARE(packet->answers[0].txtValue(QStringLiteral("name")), text);
        // Names come back lower-cased.
        QCOMPARE(*packet->answers[1].ptrTarget, text.toLower() + QStringLiteral("._ondalix._tcp.local"));
    }

    void invalidUtf8ReadsOneCharacterPerByte() {
        // In UTF-8 the byte E9 opens a three-byte character, and nothing follows it here. The text
        // is therefore invalid and is read byte by byte, which turns E9 into é.
        QCOMPARE(MdnsReader::text("Caf\xE9", 4), QStringLiteral("Café"));
        QCOMPARE(MdnsReader::text("\xE7\x94", 2), QString::fromLatin1("\xE7\x94"));
        // The two bytes of the previous line plus A8 form a complete character, so the result is
        // one character and not three.
        QCOMPARE(MdnsReader::text("\xE7\x94\xA8", 3), QStringLiteral("用"));
    }

    void writerCutsLabelsAndStringsOnCharacterBoundaries() {
        // 62 ASCII bytes + a three-byte character: the character does not fit in 63 bytes.
        const QString longLabel = QString(62, QLatin1Char('a')) + QStringLiteral("用x");
        const QByteArray name = encodedName(longLabel + QStringLiteral(".local"));
        // The byte count is 62 and not 63: once the three-byte character fails to fit, the label
        // ends there. The x behind it would still fit, but is not moved up.
        QCOMPARE(int(static_cast<unsigned char>(name[0])), 62);
        const QString longValue = QString(250, QLatin1Char('v')) + QStringLiteral("用用");
        const auto packet = MdnsReader::decodePacket(
            MdnsWriter::response({MdnsRecord::makeTxt(Instance, 120, {{QStringLiteral("k"), longValue}})}));
        QVERIFY(packet);
        // "k=" + 250 + one 3-byte character = 255 bytes.
        QCOMPARE(packet->answers[0].txtValue(QStringLiteral("k")), QString(250, QLatin1Char('v')) + QStringLiteral("用"));
        // Empty labels are dropped, leaving 1 a, 1 b and the closing zero. Written out, an empty
        // label would itself be a zero byte and would end the name early.
        QCOMPARE(encodedName(QStringLiteral("..a..b.")).toHex(), QByteArray("016101620" "0"));
    }

    void decodeTable_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<QStringList>("answers"); // "type:name:detail"

        // A header takes twelve bytes, so eleven are refused, while twelve zero bytes are a
        // complete packet with nothing in it.
        QTest::newRow("eleven bytes") << QByteArray(11, '\0') << false << QStringList() << QStringList();
        QTest::newRow("twelve zero bytes") << QByteArray(12, '\0') << true << QStringList() << QStringList();
        {
            // "abc" at 12, then a pointer at 16 pointing to 16: a loop, the packet is refused.
            QByteArray b = header(1, 0) + hex("03616263 c010 0001 0001");
            QTest::newRow("pointer to itself") << b << false << QStringList() << QStringList();
        }
        {
            // A pointer back into the labels that led to it loops as well.
            QByteArray b = header(1, 0) + hex("03616263 c00c 0001 0001");
            QTest::newRow("pointer into its own labels") << b << false << QStringList() << QStringList();
        }
        {
            // The second question's name points forwards to a name that comes later.
            QByteArray b = header(2, 0) + hex("c012 0001 0001") + encodedName(Service) + hex("000c 0001");
            // The pointer is at offset 12 and 0x12 is 18, the first byte after that question's
            // type and class. A well-formed name begins there, so the direction of the pointer is
            // all that is wrong with the packet.
            QTest::newRow("pointer forwards") << b << false << QStringList() << QStringList();
        }
        {
            // 65 labels are a legal name: its A record is read, not one hidden in its labels.
            QByteArray owner;
            for (int i = 0; i < 64; ++i)
                owner += hex("0161");
            owner += hex("0e 0001 8001 00000078 0004 0a0b0c0d") + hex("00");
            const QByteArray b = header(0, 1) + rawRecord(owner, 1, hex("0a000001"));
            QStringList labels(64, QStringLiteral("a"));
            // The byte 0x80 cannot begin a UTF-8 character, so the reader turns this label into
            // one character per byte, just as fromLatin1 does.
            labels << QString::fromLatin1(hex("0001 8001 00000078 0004 0a0b0c0d"));
            QTest::newRow("owner of 65 labels")
                << b << true << QStringList()
                << QStringList{QStringLiteral("1:") + labels.join(QLatin1Char('.')) + QStringLiteral(":10.0.0.1")};
        }
        {
            // 127 labels of one byte: 255 bytes with the final zero.
            QByteArray name;
            for (int i = 0; i < 127; ++i)
                name += hex("0161");
            QTest::newRow("name of 255 bytes")
                << header(1, 0) + name + hex("00 0001 0001") << true
                << QStringList{QStringList(127, QStringLiteral("a")).join(QLatin1Char('.'))} << QStringList();
            QTest::newRow("name of 256 bytes")
                << header(1, 0) + name + hex("0162 00 0001 0001") << false << QStringList() << QStringList();
            // The same limit holds when a pointer joins two halves.
            QByteArray half;
            // These 64 labels take 128 bytes, which is legal alone. The pointer adds the first
            // question's 254 bytes and the final zero, 383 in all. The first question is valid,
            // yet the whole packet is refused.
            for (int i = 0; i < 64; ++i)
                half += hex("0162");
            QTest::newRow("name over 255 bytes through a pointer")
                << header(2, 0) + name + hex("00 0001 0001") + half + hex("c00c 0001 0001") << false << QStringList()
                << QStringList();
        }
        {
            // 256 questions naming one 250-byte name fit the budget; 20 more records that name it do not.
            QByteArray longName;
            // Five labels of 1 + 48 bytes make 245; the label "end" with its length byte and the
            // final zero bring the name to 250.
            for (int i = 0; i < 5; ++i)
                longName += char(48) + QByteArray(48, 'n');
            longName += char(3) + QByteArray("end") + char(0);
            const QString expectedLong =
                QStringList(5, QString(48, QLatin1Char('n'))).join(QLatin1Char('.')) + QStringLiteral(".end");
            QByteArray questions = longName + hex("0001 0001");
            // Starts at 1 because the first question spells the name out at offset 12, and the
            // other 255 point to it. Expanded, that is 256 × 250 = 64,000 bytes from a small
            // packet.
            for (int i = 1; i < 256; ++i)
                questions += hex("c00c 0001 0001");
            QTest::newRow("names within the expansion budget")
                << header(256, 0) + questions << true << QStringList(256, expectedLong) << QStringList();
            QByteArray records;
            // Twenty more uses bring the total to 69,000 bytes, so the budget lies between the two
            // rows. Type 28 is one the reader leaves out of its answers, which shows that the
            // owner names of skipped records count as well.
            for (int i = 0; i < 20; ++i)
                records += rawRecord(hex("c00c"), 28, QByteArray(16, '\1'));
            QTest::newRow("names past the expansion budget")
                << header(256, 20) + questions + records << false << QStringList() << QStringList();
        }
        // A question with an empty name takes five bytes: one zero, the type and the class. All
        // 257 are present, so the packet fails on their number and not for want of data; the row
        // above shows that 256 pass.
        QTest::newRow("too many questions")
            << header(257, 0) + QByteArray(257 * 5, '\0') << false << QStringList() << QStringList();
        QTest::newRow("too many records") << header(0, 1000, 25) << false << QStringList() << QStringList();
        // 0xff is offset 255, and the packet has only 18 bytes.
        QTest::newRow("pointer past the end")
            << header(1, 0) + hex("c0ff 0001 0001") << false << QStringList() << QStringList();
        QTest::newRow("pointer byte cut off") << header(1, 0) + hex("c0") << false << QStringList() << QStringList();
        {
            // 0x40 has neither both top bits clear, as a plain label has, nor both set, as a
            // pointer has. The reader takes it as a length of 64, one more than the writer ever
            // puts in a label.
            QByteArray b = header(1, 0) + char(0x40) + QByteArray(64, 'x') + hex("00 0001 0001");
            QTest::newRow("label with the 0x40 bits") << b << true << QStringList{QString(64, QLatin1Char('x'))} << QStringList();
        }
        QTest::newRow("label past the end") << header(1, 0) + hex("056162") << false << QStringList() << QStringList();
        {
            // A later pointer reaches back to the first question's name.
            QByteArray b = header(2, 0) + encodedName(Service) + hex("000c0001") + hex("c00c 0021 0001");
            QTest::newRow("pointer backwards") << b << true << QStringList{Service, Service} << QStringList();
        }
        {
            QByteArray b = header(1, 0) + encodedName(QStringLiteral("_ONDALIX._Tcp.LOCAL")) + hex("000c 0001");
            QTest::newRow("upper-case name") << b << true << QStringList{Service} << QStringList();
        }
        {
            // The later dup replaces the earlier one, while Key and key both stay because keys are
            // compared with their case. The empty string leaves no entry, and KeepMe keeps its
            // capitals although the owner X.local comes out in lower case.
            const QByteArray data = txtData({"=start", "a=b=c", "Key=1", "key=2", "dup=old", "dup=new", "", "Case=KeepMe"});
            QByteArray b = header(0, 1) + rawRecord(encodedName(QStringLiteral("X.local")), 16, data);
            // A string that begins with "=" has no key and is ignored.
            QTest::newRow("txt edge cases")
                << b << true << QStringList()
                << QStringList{QStringLiteral("16:x.local:a=b=c|Key=1|key=2|dup=new|Case=KeepMe")};
        }
        {
            QList<QByteArray> strings;
            // Keys start again after k999 and a repeated key replaces its predecessor, so the
            // result stays at 1000 entries even if the cap is higher. The cap counts strings read,
            // not entries kept.
            for (int i = 0; i < MdnsReader::MaxTxtStrings; ++i)
                strings << "k" + QByteArray::number(i % 1000) + "=v";
            const QByteArray data = txtData(strings);
            const QByteArray record = rawRecord(encodedName(QStringLiteral("X.local")), 16, data);
            QTest::newRow("txt strings at the cap")
                << header(0, 1) + record << true << QStringList() << QStringList{QStringLiteral("txt:1000")};
            // The first record alone is at the cap, and the second adds a single string. The
            // packet is refused, so the cap holds for all TXT records of a packet together.
            QTest::newRow("txt strings over the cap")
                << header(0, 2) + record + rawRecord(encodedName(QStringLiteral("Y.local")), 16, txtData({"a=b"}))
                << false << QStringList() << QStringList();
        }
        {
            // Length byte 9 with 4 bytes left: skipped, the next byte is read as a length.
            QByteArray data = hex("09") + hex("03") + "a=b";
            QByteArray b = header(0, 1) + rawRecord(encodedName(QStringLiteral("t.local")), 16, data);
            QTest::newRow("txt string longer than its data") << b << true << QStringList()
                                                             << QStringList{QStringLiteral("16:t.local:a=b")};
        }
        {
            // Priority, weight and port need six bytes. A shorter SRV record makes the whole
            // packet fail, unlike the A record of the wrong size below, which is merely left out.
            QByteArray b = header(0, 1) + rawRecord(encodedName(QStringLiteral("s.local")), 33, hex("0000 0000 1f"));
            QTest::newRow("srv of 5 bytes") << b << false << QStringList() << QStringList();
        }
        {
            // 6 bytes of data: the target name is read from the bytes that follow the record.
            QByteArray b = header(0, 1) + rawRecord(encodedName(QStringLiteral("s.local")), 33, hex("0000 0000 1f90")) +
                           encodedName(QStringLiteral("Host.Local"));
            // The port 1f90 is 8080. The header announces one record, so the name behind it is not
            // taken for the start of another.
            QTest::newRow("srv of 6 bytes") << b << true << QStringList() << QStringList{QStringLiteral("33:s.local:host.local:8080")};
        }
        {
            QByteArray b = header(0, 2) + rawRecord(encodedName(QStringLiteral("h.local")), 1, hex("0a000001 02")) +
                           rawRecord(encodedName(QStringLiteral("h.local")), 1, hex("0a000002"));
            // The skipped record still moves the reader on by its stated five bytes; otherwise the
            // second address would be read from the wrong place.
            QTest::newRow("a record of 5 bytes is skipped") << b << true << QStringList()
                                                            << QStringList{QStringLiteral("1:h.local:10.0.0.2")};
        }
        {
            QByteArray b = header(0, 2) + rawRecord(encodedName(QStringLiteral("h.local")), 28, QByteArray(16, '\1')) +
                           rawRecord(encodedName(QStringLiteral("_ondalix._tcp.local")), 12, encodedName(Instance));
            QTest::newRow("other types are skipped") << b << true << QStringList()
                                                     << QStringList{QStringLiteral("12:_ondalix._tcp.local:") + Instance};
        }
        // The record promises four address bytes and only two are left.
        QTest::newRow("a record cut short") << header(0, 1) + rawRecord(encodedName(QStringLiteral("h.local")), 1, hex("0a000001")).chopped(2)
                                            << false << QStringList() << QStringList();
        QTest::newRow("more records than bytes") << header(0, 3) + rawRecord(encodedName(QStringLiteral("h.local")), 1, hex("0a000001"))
                                                 << false << QStringList() << QStringList();
        {
            QByteArray b = header(0, 0, 1, 1) + rawRecord(encodedName(QStringLiteral("a.local")), 1, hex("0a000001")) +
                           rawRecord(encodedName(QStringLiteral("b.local")), 1, hex("0a000002"));
            QTest::newRow("authority and additional") << b << true << QStringList() << QStringList();
        }
    }
    void decodeTable() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        QFETCH(QStringList, questions);
        QFETCH(QStringList, answers);
        const auto packet = MdnsReader::decodePacket(bytes);
        QCOMPARE(bool(packet), decodes);
        // A refused packet has no lists to compare, so the two list columns of such rows stay
        // empty and unread.
        if (!packet) return;
        QStringList gotQuestions;
        for (const auto& q : packet->questions) gotQuestions << q.name;
        QCOMPARE(gotQuestions, questions);
        QStringList gotAnswers;
        for (const auto& r : packet->answers) {
            QString detail;
            // The row at the string cap would need 1000 pairs in its expected text, so long TXT
            // lists are reduced to their count.
            if (r.txt && r.txt->size() > 50) {
                gotAnswers << QStringLiteral("txt:") + QString::number(r.txt->size());
                continue;
            }
            if (r.txt) {
                QStringList parts;
                for (const auto& [k, v] : *r.txt) parts << k + QLatin1Char('=') + v;
                detail = parts.join(QLatin1Char('|'));
            }
            if (r.ptrTarget) detail = *r.ptrTarget;
            if (r.srvTarget) detail = *r.srvTarget + QLatin1Char(':') + QString::number(*r.port);
            if (r.address) detail = r.address->toString();
            gotAnswers << QString::number(r.type) + QLatin1Char(':') + r.name + QLatin1Char(':') + detail;
        }
        QCOMPARE(gotAnswers, answers);
        // The columns have no place for these two sections, so the row is picked out by its name.
        // If the row is renamed, this text has to follow, or the checks are silently passed over.
        if (QByteArray(QTest::currentDataTag()) == "authority and additional") {
            QCOMPARE(packet->authority.size(), 1);
            QCOMPARE(packet->additional.size(), 1);
            QCOMPARE(packet->additional[0].name, QStringLiteral("b.local"));
        }
    }

    void everyTruncationAndManyMutationsDecodeSafely() {
        QByteArray valid = MdnsWriter::query(Service);
        valid[5] = 1; // keep the question, then append the records as answers
        const QByteArray response = sampleResponse();
        // mid(12) takes the header off both messages, and one new header announces their joint
        // content. Placing the records behind the question shifts their offsets, which does no
        // harm because their names contain no pointers.
        valid = header(1, 4) + valid.mid(12) + response.mid(12);
        QVERIFY(MdnsReader::decodePacket(valid));
        for (qsizetype cut = 0; cut < valid.size(); ++cut) {
            // Every record's data is needed, so no cut-off packet may pass as whole.
            QVERIFY2(!MdnsReader::decodePacket(valid.left(cut)), qPrintable(QString::number(cut)));
        }
        // The seed is fixed and the C++ standard defines this generator's output, so a failing
        // round fails again on the next run. Taking remainders avoids the library distributions,
        // whose results may differ between platforms.
        std::mt19937 random(20261215);
        int decoded = 0;
        constexpr int Rounds = 30000;
        for (int round = 0; round < Rounds; ++round) {
            QByteArray bytes = valid;
            const int edits = 1 + int(random() % 6);
            for (int e = 0; e < edits; ++e) {
                const auto at = qsizetype(random() % bytes.size());
                switch (random() % 4) {
                case 0: bytes[at] = char(random() & 0xFF); break;
                case 1: bytes[at] = char(0xC0 | (random() & 0x3F)); break; // pointer bytes
                case 2: bytes.remove(at, 1 + qsizetype(random() % 8)); break;
                default: bytes.insert(at, char(random() & 0xFF)); break;
                }
                // The next edit takes a remainder by the size, which must not be zero, so a packet
                // that has been removed entirely starts afresh.
                if (bytes.isEmpty()) bytes = valid;
            }
            const auto packet = MdnsReader::decodePacket(bytes);
            if (!packet) continue;
            ++decoded;
            for (const auto& r : packet->answers + packet->authority + packet->additional) {
                // A, PTR, TXT and SRV are the types the reader keeps; a damaged type field must
                // not let another through.
                QVERIFY(r.type == 1 || r.type == 12 || r.type == 16 || r.type == 33);
            }
        }
        // Single-byte edits inside text keep many packets whole; the loop must reach those paths.
        QVERIFY(decoded > Rounds / 20);
    }
};

QTEST_GUILESS_MAIN(MdnsCodecTest)
#include "tst_codec.moc"
