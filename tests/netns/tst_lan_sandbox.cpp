/*
 * Checks that the hosts of a LanSandbox share a LAN cut off from the machine's own: broadcast and
 * multicast datagrams cross it, a host sees just loopback and lan0, and the namespaces go when the
 * object does. The datagram test runs the two UDP roles as processes on different hosts, and
 * starts the sender only after the receiver has printed "ready". Each test skips where the sandbox
 * is not available.
 */
#include <QtTest>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

#include "support/lan_sandbox.h"

// Receives datagrams on a port (joining a multicast group when named) and prints each one.
PARLIO_TEST_ROLE(udp_receive, args) {
    QUdpSocket socket;
    const quint16 port = static_cast<quint16>(args.value(0).toUInt());
    if (!socket.bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) return 3;
    if (args.size() > 1) socket.joinMulticastGroup(QHostAddress(args.value(1)));
    QTextStream out(stdout);
    // Qt::endl flushes, so the waiting test sees the line at once.
    out << "ready" << Qt::endl;
    QObject::connect(&socket, &QUdpSocket::readyRead, [&]() {
        while (socket.hasPendingDatagrams()) {
            out << socket.receiveDatagram().data() << Qt::endl;
        }
    });
    // Ends a receiver left behind; 20 s outlasts the 10 s the test waits for datagrams.
    QTimer::singleShot(20000, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// Sends one datagram to each target address on a port, a few times (the receiver may be late).
PARLIO_TEST_ROLE(udp_send, args) {
    QUdpSocket socket;
    const quint16 port = static_cast<quint16>(args.value(0).toUInt());
    // 20 rounds 100 ms apart keep sending for about 2 s.
    for (int round = 0; round < 20; ++round) {
        for (int i = 1; i < args.size(); ++i) {
            // The payload is the target address itself, so the receiver's output tells which
            // addresses got through.
            socket.writeDatagram(args[i].toUtf8(), QHostAddress(args[i]), port);
        }
        QThread::msleep(100);
    }
    return 0;
}

class LanSandboxTest final : public QObject {
    Q_OBJECT

private slots:
    void broadcastAndMulticastCrossTheLan() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        LanSandbox lan(2);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QProcess* receiver = lan.startRole(2, QStringLiteral("udp_receive"), {QStringLiteral("45999"), QStringLiteral("239.45.32.21")});
        QTRY_VERIFY_WITH_TIMEOUT(receiver->canReadLine(), 10000);
        QCOMPARE(receiver->readLine().trimmed(), QByteArray("ready"));
        lan.startRole(1, QStringLiteral("udp_send"),
                      {QStringLiteral("45999"), lan.broadcastAddress(), QStringLiteral("255.255.255.255"),
                       QStringLiteral("239.45.32.21")});
        QByteArray seen;
        // Each poll drains the new output into `seen` before testing it, as the three addresses
        // may arrive in different reads.
        QTRY_VERIFY_WITH_TIMEOUT((seen += receiver->readAllStandardOutput(),
                                  seen.contains(lan.broadcastAddress().toUtf8()) && seen.contains("255.255.255.255") &&
                                      seen.contains("239.45.32.21")),
                                 10000);
    }

    void hostsSeeOnlyTheirOwnLan() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        LanSandbox lan(1);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QByteArray output;
        // With -o each address takes one line, so counting newlines counts addresses.
        QCOMPARE(lan.run(1, QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("-4"), QStringLiteral("addr")}, &output), 0);
        QVERIFY(output.contains(lan.address(1).toString().toUtf8()));
        QVERIFY(output.contains("lan0"));
        // lo and lan0 only: the machine's own interfaces are not in there.
        QCOMPARE(output.count('\n'), 2);
    }

    void teardownRemovesNamespaces() {
        if (!LanSandbox::available()) QSKIP("needs root for network namespaces");
        QString name;
        {
            // The inner scope destroys the sandbox before the namespaces are listed.
            LanSandbox lan(2);
            QVERIFY(lan.isUp());
            name = lan.name();
        }
        QProcess list;
        list.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
        QVERIFY(list.waitForFinished());
        QVERIFY(!QString::fromUtf8(list.readAllStandardOutput()).contains(name));
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(LanSandboxTest)
#include "tst_lan_sandbox.moc"
