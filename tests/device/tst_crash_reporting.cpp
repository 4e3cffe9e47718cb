/*
 * Checks which errors CrashReportingService treats as ordinary network trouble and that reporting
 * ends at once without a backend. An error is judged by its type name and its text, and either one
 * can be enough. The table tests the rule on plain strings; later tests reach it through exception
 * objects and exception pointers, where the type name and text must first be extracted. No test
 * sets up a backend, so the final calls check completion and not delivery.
 */
#include <QtTest>

#include <stdexcept>

#include "services/device/crash_reporting_service.h"

namespace {

// A type whose name alone marks a network error.
class SocketException final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

class CrashReportingServiceTest final : public QObject {
    Q_OBJECT

private slots:
    void networkErrorsAreIgnorable_data() {
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ignorable");

        // The phrase is found whatever its case; the type name "Error" adds nothing.
        QTest::newRow("reset by peer, any case") << "Error" << "CONNECTION Reset By Peer" << true;
        QTest::newRow("socket type name alone") << "SocketException" << "" << true;
        // The network type is named only inside the text, as happens when one error is wrapped in
        // another.
        QTest::newRow("tls type in the text") << "Exception" << "TlsException: bad record" << true;
        QTest::newRow("handshake type") << "HandshakeException" << "certificate" << true;
        QTest::newRow("timed out") << "Error" << "Operation timed out" << true;
        QTest::newRow("failed host lookup") << "Error" << "Failed host lookup: 'peer.local'" << true;
        QTest::newRow("broken pipe with errno") << "OSError" << "Broken pipe, errno = 32" << true;
        // The number is the last thing in the text, so the match may not require a character after
        // it. The next row has a bracket there instead.
        QTest::newRow("errno 9 at the end") << "OSError" << "errno = 9" << true;
        QTest::newRow("errno 9 then text") << "OSError" << "(OS Error: errno = 9) while writing" << true;
        QTest::newRow("errno 101") << "OSError" << "errno = 101" << true;
        // 1130 begins with 113 but is another number. The search must go on past it to the real
        // 113 rather than stop at the first "errno =".
        QTest::newRow("errno 113 after an unrelated one") << "OSError" << "errno = 1130, errno = 113" << true;
        // A complete number that is not one of the accepted ones. The rows below differ: they
        // begin with an accepted number and go on with another digit.
        QTest::newRow("errno 10") << "OSError" << "errno = 10" << false;
        QTest::newRow("errno 98 is not 9") << "OSError" << "Address in use, errno = 98" << false;
        QTest::newRow("errno 90 is not 9") << "OSError" << "errno = 90" << false;
        QTest::newRow("errno 1011 is not 101") << "OSError" << "errno = 1011" << false;
        QTest::newRow("errno 320 is not 32") << "OSError" << "errno = 320" << false;
        QTest::newRow("plain format error") << "FormatException" << "Unexpected character" << false;
        // Nothing to judge by means not ignorable, so an error without details is still reported.
        QTest::newRow("empty") << "" << "" << false;
    }
    void networkErrorsAreIgnorable() {
        QFETCH(QString, typeName);
        QFETCH(QString, text);
        QFETCH(bool, ignorable);
        QCOMPARE(CrashReportingService::isIgnorableNetworkError(typeName, text), ignorable);
    }

    void thrownErrorsAreJudgedByTypeAndText() {
        // "anything" holds no network phrase, so the type decides here. In the next line the type
        // is a plain runtime_error and the text decides.
        QVERIFY(CrashReportingService::isIgnorableNetworkError(SocketException("anything")));
        QVERIFY(CrashReportingService::isIgnorableNetworkError(std::runtime_error("Connection refused")));
        QVERIFY(!CrashReportingService::isIgnorableNetworkError(std::runtime_error("index out of range")));

        const auto socketError = std::make_exception_ptr(SocketException("x"));
        // Uses contains because the name taken from a C++ type can carry a namespace or other
        // additions that differ between compilers.
        QVERIFY(CrashReportingService::describe(socketError).typeName.contains(QStringLiteral("SocketException")));
        QVERIFY(CrashReportingService::isIgnorableNetworkError(socketError));
        // A thrown int is no std::exception and has no what() text; it must be handled without
        // failing and counts as not ignorable.
        QVERIFY(!CrashReportingService::isIgnorableNetworkError(std::make_exception_ptr(42)));
        // A null pointer has to be recognised before any rethrow, since std::rethrow_exception
        // requires a non-null one.
        QVERIFY(!CrashReportingService::isIgnorableNetworkError(std::exception_ptr()));
    }

    // No backend is ever initialised: every call ends at once, whatever the error.
    void callsCompleteAtOnceWithoutBackend() {
        QVERIFY(!CrashReportingService::_ready());
        QVERIFY(CrashReportingService::enable().isReady());
        // The three pointers take different ways in: an ordinary bug, an ignorable network error
        // and a value that is no std::exception. Each must give a finished task.
        QVERIFY(CrashReportingService::recordError(std::make_exception_ptr(std::logic_error("bug"))).isReady());
        QVERIFY(CrashReportingService::recordError(std::make_exception_ptr(SocketException("lost"))).isReady());
        QVERIFY(CrashReportingService::recordError(std::make_exception_ptr(7)).isReady());
        QVERIFY(CrashReportingService::recordError(QStringLiteral("StateError"), QStringLiteral("bad")).isReady());
    }
};

QTEST_GUILESS_MAIN(CrashReportingServiceTest)
#include "tst_crash_reporting.moc"
