// What joining two ids of one device into one conversation costs on the event loop, and what a
// hello that copies a present contact's stable id costs, beside a plain copy of the same list
// (what any write to a shared list costs) measured in the same run. The merge is measured twice:
// done at once on lists held in memory (one pass on the loop), and through the history store,
// where the loop's part is the call and the turns until the lists and the counts are settled
// (the longest of them), the join itself on a worker.
//
//   bench_identity_merge [messages=100000] [hellos=30]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <any>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "state/changes/change_bus.h"
#include "state/changes/message_counts.h"
#include "state/contacts/contact_book.h"
#include "state/contacts/contacts_data.h"
#include "state/contacts/history_conversation_messages.h"
#include "state/contacts/identity_merges.h"
#include "state/contacts/in_memory_conversation_messages.h"
#include "state/files/managed_folders.h"
#include "state/history/message_history.h"
#include "utils/clock.h"

namespace {

const QString kBenchLocal = QStringLiteral("od-windows-benchlocal0001");
const QString kBenchStable = QStringLiteral("sd-windows-benchcontact");

QList<TransferMessage> makeList(const QString& contactId, int count, int step, int offset) {
    QList<TransferMessage> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("%1-%2").arg(contactId).arg(i);
        m.contactId = contactId;
        m.kind = TransferKind::text;
        m.direction = i % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
        m.status = TransferStatus::received;
        m.timestamp = DateTime::fromMicros(1'700'000'000'000'000 + std::int64_t(i) * step + offset);
        m.text = QStringLiteral("Message number %1 with a few words of ordinary chat text in it.").arg(i);
        list.append(std::move(m));
    }
    return list;
}

struct Bench {
    ManualClock clock;
    ContactsData data;
    InMemoryConversationMessages messages;
    ManagedFolders folders;
    ContactBook contacts{data, messages, nullptr, folders, clock, ContactTexts{}, ContactBook::Environment{}};
    IdentityMerges merges{data, messages, contacts, clock};
    Bench() { data.localPeerId = kBenchLocal; }
};

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int hellos = argc > 2 ? std::max(1, atoi(argv[2])) : 30;
    const QString oldId = QStringLiteral("od-windows-old000000001");
    const QString newId = QStringLiteral("od-windows-new000000001");

    // Reference: one copy of the conversation's list.
    double copyMs = 0;
    {
        const QList<TransferMessage> list = makeList(oldId, count, 2, 0);
        QElapsedTimer timer;
        timer.start();
        QList<TransferMessage> copy = list;
        copy.detach();
        copyMs = msSince(timer);
    }
    std::printf("reference: one copy of a list of %d messages: %.1f ms\n", count, copyMs);

    for (const bool both : {false, true}) {
        Bench b;
        b.messages.setMessages(oldId, makeList(oldId, count, 2, 0));
        b.data.addConversationId(oldId);
        if (both) {
            b.messages.setMessages(newId, makeList(newId, count, 2, 1));
            b.data.addConversationId(newId);
        }
        QElapsedTimer timer;
        timer.start();
        b.merges.mergeConversationIdentity(oldId, newId);
        const double mergeMs = msSince(timer);
        std::printf("merge of %d messages into %s: %.1f ms (%.2f of the copy); %lld messages kept\n", count,
                    both ? "as many of the new id's" : "an empty id", mergeMs, mergeMs / copyMs,
                    static_cast<long long>(b.messages.messagesFor(newId).size()));
    }

    // The same through the history store.
    for (const bool both : {false, true}) {
        QTemporaryDir dir;
        MessageHistory::Options options;
        options.dataFolder = dir.filePath(QStringLiteral("Parlio"));
        options.localPeerId = kBenchLocal;
        MessageHistory history(options);
        auto loading = history.load();
        QCoro::waitFor(loading);
        // What the state derives from the lists follows the marks, as in the program.
        ChangeBus bus;
        MessageCounts counts(history.data());
        double adoptMs = 0;        // the counts taking a join's tally
        double longestSettleMs = 0; // the counts following the marks
        HistoryConversationMessages messages(
            history, [&](const QString& id) { bus.markConversation(id); },
            [&](const QString& from, const QString& to) { bus.markConversationMoved(from, to); },
            [&](const QString& from, const QString& to, const MessageList& built, std::any gathered) {
                QElapsedTimer adopting;
                adopting.start();
                counts.settle(bus);
                counts.adoptJoined(from, to, built, std::any_cast<MessageCounts::Tally>(std::move(gathered)));
                bus.markConversationCounted(from);
                bus.markConversationCounted(to);
                adoptMs = msSince(adopting);
            },
            [](const MessageList& joined) { return std::any(MessageCounts::tallyOf(joined)); });
        QObject::connect(&bus, &ChangeBus::aboutToAnnounce, [&] {
            QElapsedTimer settling;
            settling.start();
            counts.settle(bus);
            longestSettleMs = std::max(longestSettleMs, msSince(settling));
        });
        ManualClock clock;
        ContactsData data;
        data.localPeerId = kBenchLocal;
        data.history = &history.data();
        ManagedFolders folders;
        ContactBook contacts{data, messages, nullptr, folders, clock, ContactTexts{}, ContactBook::Environment{}};
        IdentityMerges merges{data, messages, contacts, clock};
        messages.setMessages(oldId, makeList(oldId, count, 2, 0));
        data.addConversationId(oldId);
        if (both) {
            messages.setMessages(newId, makeList(newId, count, 2, 1));
            data.addConversationId(newId);
        }
        counts.recountAll();
        QCoreApplication::processEvents();
        bus.flush();
        longestSettleMs = 0;
        // Each pass of the loop timed: the longest is the longest stall.
        double longestPassMs = 0;
        const auto pass = [&] {
            QElapsedTimer one;
            one.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longestPassMs = std::max(longestPassMs, msSince(one));
        };
        QElapsedTimer timer;
        timer.start();
        merges.mergeConversationIdentity(oldId, newId);
        const double callMs = msSince(timer);
        while (!messages.movesIdle()) {
            pass();
        }
        const double settledMs = msSince(timer);
        QElapsedTimer after; // the counts follow at the next frame
        after.start();
        while (after.elapsed() < 4 * ChangeBus::kFrameMs) {
            pass();
        }
        std::printf("history store, merge of %d messages into %s: the call %.1f ms, settled after %.1f ms, longest "
                    "loop stall meanwhile %lld ms (%.2f of the copy), the counts %.1f ms at most, a join's tally taken in %.1f ms; %lld messages kept; "
                    "the counts' pending %d, text bytes %lld\n",
                    count, both ? "as many of the new id's" : "an empty id", callMs, settledMs,
                    static_cast<long long>(std::max(longestPassMs, callMs)), std::max(longestPassMs, callMs) / copyMs,
                    longestSettleMs, adoptMs,
                    static_cast<long long>(messages.messagesFor(newId).size()), counts.pending(),
                    static_cast<long long>(counts.textBytes()));
        history.finishWrites();
    }

    // Hellos under new ids that copy the stable id of a contact that is linked: each is refused.
    {
        Bench b;
        b.messages.setMessages(oldId, makeList(oldId, count, 2, 0));
        b.data.addConversationId(oldId);
        b.data.stableDeviceIds().insert(oldId, kBenchStable);
        b.data.linkStates.insert(oldId, PeerLinkState::connected);
        double longest = 0;
        double total = 0;
        for (int i = 0; i < hellos; ++i) {
            PeerLinkEvent hello = PeerLinkEvent::stateOnly(
                QStringLiteral("od-windows-claim%1").arg(i, 6, 10, QLatin1Char('0')), PeerLinkState::connected);
            hello.stableDeviceId = kBenchStable;
            QElapsedTimer timer;
            timer.start();
            b.merges.mergeConversationIdentityFromEvent(hello);
            const double ms = msSince(timer);
            longest = std::max(longest, ms);
            total += ms;
            b.clock.advanceMillis(1000);
        }
        std::printf("%d hellos copying a linked contact's stable id: %.3f ms each, longest %.3f ms; the "
                    "conversation stayed under its id: %s (%lld messages)\n",
                    hellos, total / hellos, longest, b.data.hasConversation(oldId) ? "yes" : "NO",
                    static_cast<long long>(b.messages.messagesFor(oldId).size()));
    }
    return 0;
}
