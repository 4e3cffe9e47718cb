// The conversation list with many conversations while a transfer runs, in a real app window
// (software scene graph, offscreen, fake LAN services): the time of one rebuild of the list (and of
// its contacts found by one sorted pass, beside one lookup per conversation as it was done), and
// the main-thread CPU per progress step of a running transfer (steps of 256 KiB, 400 a second as a
// fast link delivers them) with the chats page shown; beside the same steps with only an empty
// item shown, measured in the same run.
//
//   bench_conversation_list [conversations=500] [steps=800]

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTimer>
#include <cstdio>

#include "app/chats/conversation_list_model.h"
#include "app/desktop_page_fixture.h"
#include "bench_support.h"
#include "state/contacts/contacts_data.h"

namespace {

constexpr int kStepIntervalMs = 2;           // about 400 steps a second with the loop's own work
constexpr std::int64_t kStepBytes = 262'144; // one chunk: every step passes the progress throttle
constexpr int kRebuilds = 20;

QString peerId(int i) {
    return QStringLiteral("od-windows-benchpeer%1").arg(i, 4, 10, QLatin1Char('0'));
}

QList<TransferMessage> makeConversations(int count) {
    QList<TransferMessage> all;
    const std::int64_t start = 1'770'000'000'000'000LL;
    for (int c = 0; c < count; ++c) {
        for (int i = 0; i < 3; ++i) {
            TransferMessage m;
            m.id = QStringLiteral("local-%1-%2").arg(c).arg(i);
            m.contactId = peerId(c);
            m.direction = i % 2 ? TransferDirection::incoming : TransferDirection::outgoing;
            m.timestamp = DateTime::fromMicros(start - std::int64_t{c * 3 + i} * 60'000'000);
            m.kind = TransferKind::text;
            m.status = m.direction == TransferDirection::incoming ? TransferStatus::received : TransferStatus::sent;
            m.text = QStringLiteral("Message %1 of conversation %2").arg(i).arg(c);
            all.append(m);
        }
    }
    // The running transfer, newest of all, in the first conversation.
    TransferMessage file;
    file.id = QStringLiteral("local-running");
    file.contactId = peerId(0);
    file.direction = TransferDirection::incoming;
    file.timestamp = DateTime::fromMicros(start + 60'000'000);
    file.kind = TransferKind::file;
    file.status = TransferStatus::receiving;
    file.fileName = QStringLiteral("large.bin");
    file.bytes = std::int64_t{1} << 40;
    file.transferredBytes = 0;
    all.append(file);
    return all;
}

// Main-thread CPU per step of the running transfer while `steps` steps are delivered.
double cpuPerStepMicros(DesktopPageFixture& fixture, int steps) {
    static std::int64_t bytes = 0;
    MessageHistory& history = fixture.root->state().history();
    int done = 0;
    QTimer timer;
    timer.setInterval(kStepIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, [&]() {
        bytes += kStepBytes;
        history.updateMessageProgress(peerId(0), QStringLiteral("local-running"), bytes, TransferStatus::receiving);
        ++done;
    });
    const long long cpuAtStart = cpuMicros();
    timer.start();
    while (done < steps) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    timer.stop();
    // The frames and rebuilds the last steps asked for.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return static_cast<double>(cpuMicros() - cpuAtStart) / steps;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int conversations = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int steps = argc > 2 ? std::max(1, atoi(argv[2])) : 800;
    DesktopPageFixture fixture;
    if (!fixture.start()) {
        std::fprintf(stderr, "the app window did not start\n");
        return 1;
    }
    // Every conversation's peer is a known contact, as links and discovery make them.
    auto& data = const_cast<ContactsData&>(fixture.root->state().contactsData());
    for (int c = 0; c < conversations; ++c) {
        Contact contact;
        contact.id = peerId(c);
        contact.name = QStringLiteral("Peer %1").arg(c);
        contact.deviceName = QStringLiteral("Desk %1").arg(c);
        contact.lastActivity = DateTime::fromMicros(1'770'000'000'000'000LL - std::int64_t{c} * 1'000'000);
        data.contacts.insert(contact.id, contact);
    }
    fixture.setHistory(makeConversations(conversations));

    // Reference: the same steps with an empty item shown (after a pass that warms everything up).
    fixture.place(QStringLiteral("Item"), 1280, 800);
    (void)cpuPerStepMicros(fixture, steps);
    const double reference = cpuPerStepMicros(fixture, steps);

    QQuickItem* page = fixture.place(QStringLiteral("DesktopChatsPage"), 1280, 800);
    if (!page) {
        return 1;
    }
    page->setProperty("active", true);
    fixture.settle();
    auto* list = page->findChild<ConversationListModel*>();
    // The list as it was built before: one sort of every contact for each conversation's contact.
    const QStringList ids = fixture.root->state().conversationContactIds();
    QElapsedTimer perContact;
    perContact.start();
    for (int i = 0; i < kRebuilds; ++i) {
        QList<Contact> contacts;
        for (const QString& id : ids) {
            contacts.append(fixture.root->state().contactFor(id));
        }
    }
    const double perContactMs = perContact.nsecsElapsed() / 1e6 / kRebuilds;
    QElapsedTimer once;
    once.start();
    for (int i = 0; i < kRebuilds; ++i) {
        (void)fixture.root->state().conversationContacts();
    }
    const double onceMs = once.nsecsElapsed() / 1e6 / kRebuilds;
    double rebuildMs = 0;
    if (list) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kRebuilds; ++i) {
            list->rebuild();
        }
        rebuildMs = timer.nsecsElapsed() / 1e6 / kRebuilds;
    }
    const double shown = cpuPerStepMicros(fixture, steps);

    std::printf("%d conversations, a transfer running in the first (offscreen, software scene graph)\n",
                conversations);
    std::printf("one rebuild of the conversation list                    %9.2f ms (%d rows)\n", rebuildMs,
                list ? list->count() : -1);
    std::printf("  its contacts: one lookup (a sort) per conversation     %9.2f ms\n", perContactMs);
    std::printf("  its contacts: conversationContacts()                   %9.2f ms\n", onceMs);
    std::printf("reference: main-thread CPU per progress step, empty item %9.1f us\n", reference);
    std::printf("main-thread CPU per progress step, chats page shown     %9.1f us (%.1f x the reference)\n", shown,
                reference > 0 ? shown / reference : 0);
    std::fflush(stdout);
    fixture.stop();
    return 0;
}
