/*
 * Checks method calls and event streams between the app side and the host side of an
 * InProcessMessenger, where both ends meet by using the same channel name. Calls, replies and
 * events travel through the event loop, so each test has to spin it before looking at a result.
 * Handlers own the sink they are given and may answer at once, keep it for later or let it go. In
 * most tests the messenger is declared first and so outlives its channels; one test destroys it
 * early on purpose.
 */
#include <QtTest>

#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"

class ChannelsTest final : public QObject {
    Q_OBJECT

private slots:
    void missingHandlerIsNotImplementedNotError() {
        InProcessMessenger messenger;
        MethodChannel client(messenger.appSide(), "ondalix/external_links");
        std::optional<MethodResult> result;
        // Nothing is registered on the host side, yet the call must still end with a result rather
        // than hang.
        client.invokeMethod("open", EncodableValue(), this, [&](MethodResult r) { result = r; });
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->isNotImplemented());
        QVERIFY(!result->isError());
    }

    void errorsAndValuesAndUnknownMethods() {
        InProcessMessenger messenger;
        MethodChannel host(messenger.hostSide(), "ondalix/file_selection");
        host.setMethodCallHandler([](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result) {
            if (call.method == "pick") {
                result->error("file_selection_failed", "Unable to open file picker.");
            } else if (call.method == "echo") {
                // Sends the arguments back unchanged, so the 42 below has passed through the
                // messenger in both directions.
                result->success(call.arguments);
            }
            // Any other method: the sink goes unanswered and answers not implemented.
        });
        MethodChannel client(messenger.appSide(), "ondalix/file_selection");

        auto error = QCoro::waitFor(client.invoke("pick"));
        QVERIFY(error.isError());
        QCOMPARE(QString::fromStdString(error.errorCode), QStringLiteral("file_selection_failed"));
        QCOMPARE(QString::fromStdString(error.errorMessage), QStringLiteral("Unable to open file picker."));

        auto echo = QCoro::waitFor(client.invoke("echo", EncodableValue(std::int64_t{42})));
        QVERIFY(echo.isSuccess());
        QCOMPARE(echo.value.toInt64(), 42);

        // No branch matches, so the handler returns and its sink is destroyed unanswered; that is
        // what ends this wait.
        auto other = QCoro::waitFor(client.invoke("pickReceiveDirectory"));
        QVERIFY(other.isNotImplemented());
    }

    void repliesArriveAsynchronously() {
        InProcessMessenger messenger;
        MethodChannel host(messenger.hostSide(), "c");
        bool handlerRan = false;
        host.setMethodCallHandler([&](const StandardCodec::MethodCall&, std::unique_ptr<MethodResultSink> result) {
            handlerRan = true;
            result->success(EncodableValue(true)); // answered at once, still delivered later
        });
        MethodChannel client(messenger.appSide(), "c");
        bool replied = false;
        client.invokeMethod("m", EncodableValue(), this, [&](MethodResult) { replied = true; });
        // invokeMethod only queues the call; the handler must not run inside it.
        QVERIFY(!handlerRan);
        QVERIFY(!replied);
        QCoreApplication::processEvents(); // the handler runs
        QVERIFY(handlerRan);
        // One pass delivers the call but not the reply. If success() called back directly, this
        // check would fail.
        QVERIFY(!replied);
        QTRY_VERIFY(replied);
    }

    // A call the other side holds unanswered ends, once, when the messenger goes.
    void aCallLeftUnansweredEndsWhenTheMessengerGoes() {
        // Declared before the messenger and kept outside it, so the sink can outlive the side it
        // would answer to.
        std::unique_ptr<MethodResultSink> held;
        int calls = 0;
        std::optional<MethodResult> result;
        auto messenger = std::make_unique<InProcessMessenger>();
        MethodChannel host(messenger->hostSide(), "c");
        host.setMethodCallHandler(
            [&](const StandardCodec::MethodCall&, std::unique_ptr<MethodResultSink> sink) { held = std::move(sink); });
        MethodChannel client(messenger->appSide(), "c");
        client.invokeMethod("m", EncodableValue(), this, [&](MethodResult r) {
            ++calls;
            result = r;
        });
        // The call counts as pending only once the handler has stored its sink; destroying the
        // messenger earlier would test something else.
        QTRY_VERIFY(held);
        QCOMPARE(calls, 0);
        messenger.reset();
        // Checked without spinning the loop: the callback has to run while the messenger is being
        // destroyed. Both channels still exist here and are destroyed after it.
        QCOMPARE(calls, 1);
        QVERIFY(!result->isSuccess());
        held->success(EncodableValue(true)); // too late: nothing more arrives
        held.reset();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void replyToDestroyedCallerIsDropped() {
        InProcessMessenger messenger;
        MethodChannel client(messenger.appSide(), "c");
        int calls = 0;
        // The context object stands for the caller; deleting it before any event is processed
        // leaves the reply without a receiver.
        auto* context = new QObject;
        client.invokeMethod("m", EncodableValue(), context, [&](MethodResult) { ++calls; });
        delete context;
        int control = 0;
        // A second call on the same channel with a living context. Once it is answered, the first
        // has had its chance too, so calls staying 0 means the reply was dropped and not just
        // late.
        client.invokeMethod("m", EncodableValue(), this, [&](MethodResult) { ++control; });
        QTRY_COMPARE(control, 1);
        QCOMPARE(calls, 0);
    }

    void secondListenReplacesFirstSink() {
        InProcessMessenger messenger;
        EventChannel host(messenger.hostSide(), "ondalix/file_drop");
        std::unique_ptr<EventSink> first;
        std::unique_ptr<EventSink> current;
        int listens = 0;
        int cancels = 0;
        host.setStreamHandler(StreamHandler{
            [&](const EncodableValue&, std::unique_ptr<EventSink> sink) -> std::optional<StandardCodec::MethodError> {
                ++listens;
                // Keeps the sink of the first listen apart from that of the second, so the test
                // can send through both.
                if (!first) {
                    first = std::move(sink);
                } else {
                    current = std::move(sink);
                }
                return std::nullopt;
            },
            [&](const EncodableValue&) -> std::optional<StandardCodec::MethodError> {
                ++cancels;
                return std::nullopt;
            }});

        EventStream stream(messenger.appSide(), "ondalix/file_drop");
        QList<std::string> received;
        stream.listen(EncodableValue(), [&](const EncodableValue& e) { received << e.as<std::string>(); });
        QTRY_COMPARE(listens, 1);
        stream.listen(EncodableValue(), [&](const EncodableValue& e) { received << e.as<std::string>(); });
        QTRY_COMPARE(listens, 2);
        // Nobody has called cancel() yet; the one cancel comes from the second listen replacing
        // the first.
        QCOMPARE(cancels, 1);

        // The stale event is sent before the fresh one, so if the old sink still worked it would
        // be the first to arrive.
        first->success(EncodableValue("stale"));
        current->success(EncodableValue("fresh"));
        QTRY_COMPARE(received.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(received, QList<std::string>{"fresh"});

        stream.cancel();
        QTRY_COMPARE(cancels, 2);
        current->success(EncodableValue("after cancel"));
        // An event sent after the cancel gets two passes of the loop to turn up before its absence
        // is taken as proof.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(received.size(), 1);
    }

    void listenWithoutHandlerIsRefused() {
        InProcessMessenger messenger;
        EventStream stream(messenger.appSide(), "ondalix/file_drop");
        // Stays empty until the last callback reports, which keeps "no word yet" apart from
        // "refused".
        std::optional<bool> accepted;
        stream.listen(
            EncodableValue(), [](const EncodableValue&) {}, {}, {}, [&](bool ok) { accepted = ok; });
        QTRY_VERIFY(accepted.has_value());
        QVERIFY(!*accepted);
    }
};

QTEST_GUILESS_MAIN(ChannelsTest)
#include "tst_channels.moc"
