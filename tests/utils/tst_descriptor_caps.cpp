/*
 * Checks how a limit on open descriptors is turned into caps for peers, sockets, web connections
 * and probe workers. The data rows pair a limit with whether the full constants are expected, and
 * the test body then applies the lower and upper bounds that must hold for small limits too.
 */
#include <QtTest>

#include "utils/descriptor_caps.h"

class DescriptorCapsTest final : public QObject {
    Q_OBJECT

private slots:
    void capsFollowTheLimit_data() {
        QTest::addColumn<long long>("limit");
        QTest::addColumn<bool>("full"); // the sizes of a machine with room to spare
        // Zero and -1 are not small limits: both must give the full sizes.
        QTest::newRow("unknown") << 0LL << true;
        QTest::newRow("unlimited") << -1LL << true;
        QTest::newRow("hard limit of many") << 1048576LL << true;
        QTest::newRow("usual soft limit") << 1024LL << true;
        QTest::newRow("512") << 512LL << false;
        QTest::newRow("128") << 128LL << false;
        QTest::newRow("64") << 64LL << false;
        QTest::newRow("16") << 16LL << false;
    }
    void capsFollowTheLimit() {
        QFETCH(long long, limit);
        QFETCH(bool, full);
        const DescriptorCaps caps = DescriptorCaps::forLimit(limit);
        if (full) {
            QCOMPARE(caps.linkedPeers, DescriptorCaps::kLinkedPeers);
            QCOMPARE(caps.unboundSockets, DescriptorCaps::kUnboundSockets);
            QCOMPARE(caps.webConnections, DescriptorCaps::kWebConnections);
            QCOMPARE(caps.probeWorkers, DescriptorCaps::kProbeWorkers);
        } else {
            QVERIFY(caps.linkedPeers < DescriptorCaps::kLinkedPeers);
        }
        // Every service can still work, and the program keeps its share of the limit.
        QVERIFY(caps.linkedPeers >= 1 && caps.unboundSockets >= 1 && caps.webConnections >= 1 &&
                caps.probeWorkers >= 1);
        QVERIFY(caps.linkSockets >= caps.linkedPeers + caps.unboundSockets);
        // The three-quarter share is checked from 128 up: 128 allows 96 sockets and 512 allows
        // 384. For 0 and -1 the bound would come out as 0, so those rows must skip it.
        if (limit >= 128) {
            QVERIFY2(caps.totalSockets() <= limit * 3 / 4, qPrintable(QString::number(caps.totalSockets())));
        }
    }
};

QTEST_GUILESS_MAIN(DescriptorCapsTest)
#include "tst_descriptor_caps.moc"
