// The desktop chats page over one long conversation in a real app window (software scene graph,
// offscreen, fake LAN services): the time until it is shown at its end, the longest frame while it
// scrolls a screen at a time to the top, and the model pass for one progress tick; beside an empty
// ListView's frames drawn in the same window in the same run.
//
//   bench_conversation_scroll [messages=10000]

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/chats/conversation_messages_model.h"
#include "app/desktop_page_fixture.h"

namespace {

const QString kPeer = QStringLiteral("peer-bench");
constexpr int kScreen = 600;    // one scroll step, about a screen of bubbles
constexpr int kMaxSteps = 5000; // a list that never reaches its top still ends

QList<TransferMessage> makeConversation(int count) {
    QList<TransferMessage> all;
    all.reserve(count);
    const std::int64_t start = 1'770'000'000'000'000LL;
    for (int i = 0; i < count; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("local-%1").arg(i);
        m.contactId = kPeer;
        m.direction = i % 3 ? TransferDirection::incoming : TransferDirection::outgoing;
        m.timestamp = DateTime::fromMicros(start - std::int64_t{count - i} * 60'000'000);
        if (i % 5 == 4) {
            m.kind = TransferKind::file;
            m.status = m.direction == TransferDirection::incoming ? TransferStatus::received : TransferStatus::sent;
            m.fileName = QStringLiteral("Quarterly report %1.pdf").arg(i);
            m.bytes = 100'000 + i;
        } else {
            m.kind = TransferKind::text;
            m.status = m.direction == TransferDirection::incoming ? TransferStatus::received : TransferStatus::sent;
            m.text = i % 7 ? QStringLiteral("Message number %1 about the plans for the weekend").arg(i)
                           : QStringLiteral("A longer message %1 that wraps over more than one line in the bubble, "
                                            "so the list has rows of different heights as a real one has.")
                                 .arg(i);
        }
        all.append(m);
    }
    return all;
}

double ms(const QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

struct Scroll {
    int frames = 0;
    double longest = 0;
    double total = 0;
    std::vector<double> times;
    double median() {
        if (times.empty())
            return 0;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }
    void add(double frame) {
        longest = std::max(longest, frame);
        total += frame;
        times.push_back(frame);
        ++frames;
    }
};

// Scrolls the flickable a screen at a time to its top; each step is one drawn frame.
Scroll scrollToTop(DesktopPageFixture& app, QQuickItem* flickable, int maxSteps) {
    Scroll out;
    QElapsedTimer timer;
    for (int i = 0; i < maxSteps && !flickable->property("atYBeginning").toBool(); ++i) {
        timer.restart();
        const qreal origin = flickable->property("originY").toReal();
        flickable->setProperty("contentY", std::max(origin, flickable->property("contentY").toReal() - kScreen));
        QCoreApplication::processEvents();
        app.root->grabWindow();
        out.add(ms(timer));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    DesktopPageFixture fixture;
    if (!fixture.start()) {
        std::fprintf(stderr, "the app window did not start\n");
        return 1;
    }

    // Reference: an empty ListView's frames in the same window.
    QQuickItem* reference = fixture.place(QStringLiteral("ListView"), 1280, 800);
    Scroll referenceFrames;
    QElapsedTimer timer;
    // The window's own start-up work (first frame, deferred services) ends before anything is timed.
    timer.start();
    while (timer.elapsed() < 2000) {
        QCoreApplication::processEvents();
        fixture.root->grabWindow();
    }
    constexpr int kWarmUpFrames = 5; // the window's first frames build its scene graph
    for (int i = 0; i < kWarmUpFrames + 50 && reference; ++i) {
        timer.restart();
        reference->setProperty("contentY", (i % 2) * 10);
        QCoreApplication::processEvents();
        fixture.root->grabWindow();
        if (i >= kWarmUpFrames)
            referenceFrames.add(ms(timer));
    }

    fixture.setHistory(makeConversation(count));
    timer.restart();
    QQuickItem* page = fixture.place(QStringLiteral("DesktopChatsPage"), 1280, 800);
    if (!page) {
        return 1;
    }
    page->setProperty("active", true);
    QQuickItem* list = DesktopPageFixture::findItem(page, QStringLiteral("conversationMessageList"));
    while (list && !list->property("atYEnd").toBool() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents();
        fixture.root->grabWindow();
    }
    const double shown = ms(timer);
    if (!list) {
        return 1;
    }
    Scroll scroll = scrollToTop(fixture, list, kMaxSteps);

    auto* messages = page->findChild<ConversationMessagesModel*>();
    if (!messages) {
        messages = DesktopPageFixture::findItem(page, QStringLiteral("desktopConversation"))
                       ->findChild<ConversationMessagesModel*>();
    }
    double tick = 0;
    if (messages) {
        QList<TransferMessage> next = makeConversation(count);
        next[count - 1].transferredBytes = 5;
        fixture.root->state().history().data().messages[kPeer] = next;
        timer.restart();
        messages->rebuild();
        tick = ms(timer);
    }

    std::printf("%d messages in one conversation (offscreen, software scene graph)\n", count);
    std::printf("reference: empty ListView, %d frames, longest        %8.1f ms (median %.1f ms)\n",
                referenceFrames.frames, referenceFrames.longest, referenceFrames.median());
    std::printf("time to show the page at the conversation's end      %8.1f ms\n", shown);
    std::printf("scroll to the top: %5d frames, longest               %8.1f ms (median %.1f ms)\n", scroll.frames,
                scroll.longest, scroll.median());
    std::printf("model pass for one progress tick                     %8.1f ms\n", tick);
    std::fflush(stdout);
    fixture.stop();
    return 0;
}
