// The real program with its interface and a long history on a namespace LAN, while one host sends
// a 1 MiB text without spaces and then short texts, another a large file, and a third probes the
// link port twice a second; then the same with many addresses holding silent connections. Prints
// the probes' answer times beside those of the same program before the load (the reference), the
// long text's decision time and the other figures beside the targets.
//
//   bench_responsive_lan PARLIO_BINARY [history=20000] [short texts=2000] [file MiB=64] [silent addresses=10]
//
// "bursts": a burst of texts into an empty conversation (the reference) and the same burst into a
// conversation of many messages, each taken by a program of its own, by turns; the cost per text.
//
//   bench_responsive_lan PARLIO_BINARY bursts [conversation=20000] [texts=5000] [rounds=2]
//
// "claim": a hello under a new peer id with the stable id of a contact whose conversation holds
// many messages, the contact not heard of since the start (the conversation moves), linked, or
// linked a moment before (it stays); the hello's answer, a text's decision and the probes.
//
//   bench_responsive_lan PARLIO_BINARY claim [conversation=100000]
#include <QCoreApplication>
#include <QList>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "support/lan_sandbox.h"
#include "support/responsive_lan.h"

namespace {

constexpr qint64 kProbeTargetMs = 1000;
constexpr qint64 kLongTextTargetMs = 3000;
constexpr double kPerTextTargetRatio = 1.3; // a long conversation's cost per text against an empty one's

// "n answered, median m ms, 95th p ms, slowest s ms, k over 1000 ms".
QString probeSummary(QList<qint64> ms, int lost) {
    if (ms.isEmpty()) {
        return QStringLiteral("none answered, %1 lost").arg(lost);
    }
    std::sort(ms.begin(), ms.end());
    const auto over = std::count_if(ms.cbegin(), ms.cend(), [](qint64 v) { return v > kProbeTargetMs; });
    return QStringLiteral("%1 answered, median %2 ms, 95th %3 ms, slowest %4 ms, %5 over %6 ms, %7 lost")
        .arg(ms.size())
        .arg(ms.at(ms.size() / 2))
        .arg(ms.at(std::min<qsizetype>(ms.size() - 1, ms.size() * 95 / 100)))
        .arg(ms.last())
        .arg(over)
        .arg(kProbeTargetMs)
        .arg(lost);
}

void print(const char* name, const ResponsiveLan::Options& options, const ResponsiveLan::Figures& f) {
    std::printf("%s\n", name);
    if (!f.error.isEmpty()) {
        std::printf("  not measured: %s\n", qPrintable(f.error));
        return;
    }
    if (!f.held.isEmpty()) {
        std::printf("  held: %s\n", f.held.constData());
    }
    std::printf("  probes before the load (reference): %s\n", qPrintable(probeSummary(f.quietProbeMs, 0)));
    std::printf("  probes during the load:             %s  (target: every one within %lld ms)\n",
                qPrintable(probeSummary(f.probeMs, f.probesLost)), kProbeTargetMs);
    if (!f.probeErrors.isEmpty()) {
        std::printf("  probes refused or broken: %s\n", f.probeErrors.constData());
    }
    std::printf("  long text (%lld chars): %s after %lld ms  (target: within %lld ms)\n", options.longTextChars,
                f.longDecision.constData(), f.longMs, kLongTextTargetMs);
    std::printf("  short texts: %d of %d answered, the last after %lld ms (%.0f texts/s), %d twice, %d refused; "
                "kept %d once, %d twice\n",
                f.shortAnswered, options.shortTexts, f.shortLastMs,
                f.shortLastMs > 0 ? f.shortAnswered * 1000.0 / double(f.shortLastMs) : 0.0, f.shortDuplicates,
                f.shortRefused, f.storedOnce, f.storedTwice);
    std::printf("  file (%lld MiB): %s after %lld ms (%.1f MiB/s), %s%s%s\n", options.fileBytes >> 20,
                f.fileDecision.constData(), f.fileMs,
                f.fileMs > 0 ? double(options.fileBytes >> 20) * 1000.0 / double(f.fileMs) : 0.0,
                f.fileIdentical ? "byte-identical" : "NOT identical", f.fileNoAck.isEmpty() ? "" : ", ",
                f.fileNoAck.constData());
    std::printf("  program %s at the end; senders took %lld ms\n", f.runningAtTheEnd ? "running" : "NOT running",
                f.sendersMs);
    std::fflush(stdout);
}

int bursts(const QString& binary, int argc, char* argv[]) {
    ResponsiveLan::BurstOptions options;
    options.binary = binary;
    options.conversationMessages = argc > 3 ? std::max(0, atoi(argv[3])) : options.conversationMessages;
    options.texts = argc > 4 ? std::max(1, atoi(argv[4])) : options.texts;
    options.rounds = argc > 5 ? std::max(1, atoi(argv[5])) : 2;
    options.probeGiveUpMs = 60000;
    std::printf("real program with its interface (offscreen) on a namespace LAN: %d texts into an empty "
                "conversation, then into one of %d messages (each a program of its own), %d round(s)\n",
                options.texts, options.conversationMessages, options.rounds);
    const ResponsiveLan::BurstFigures f = ResponsiveLan::bursts(options);
    if (!f.error.isEmpty()) {
        std::printf("  not measured: %s\n", qPrintable(f.error));
        return 1;
    }
    double empty = 0;
    double full = 0;
    for (const ResponsiveLan::Burst& b : f.bursts) {
        std::printf("  into the %s conversation: %d answered, %d twice, %d refused, the last after %lld ms: %.3f ms "
                    "per text; probes: %s\n",
                    b.intoLong ? "long " : "empty", b.answered, b.duplicates, b.refused, b.lastMs, b.msPerText(),
                    qPrintable(probeSummary(b.probes.ms, b.probes.lost)));
        (b.intoLong ? full : empty) += b.msPerText();
    }
    std::printf("  per text, long / empty conversation: %.2f  (target: within %.1f)\n", empty > 0 ? full / empty : 0,
                kPerTextTargetRatio);
    std::printf("  kept %d texts once, %d twice; the long conversation holds %lld messages; program %s at the end\n",
                f.storedOnce, f.storedTwice, static_cast<long long>(f.longConversationKept),
                f.runningAtTheEnd ? "running" : "NOT running");
    return 0;
}

int claims(const QString& binary, int argc, char* argv[]) {
    const int messages = argc > 3 ? std::max(0, atoi(argv[3])) : 100000;
    std::printf("real program with its interface (offscreen) on a namespace LAN: a hello under a new peer id with the "
                "stable id of a contact whose conversation holds %d messages\n",
                messages);
    const std::pair<ResponsiveLan::ClaimedContact, const char*> cases[] = {
        {ResponsiveLan::ClaimedContact::notHeardThisRun, "the contact not heard of this run (the conversation moves)"},
        {ResponsiveLan::ClaimedContact::linked, "the contact linked (the conversation stays)"},
        {ResponsiveLan::ClaimedContact::seenLately, "the contact linked a moment before (the conversation stays)"}};
    for (const auto& [contact, name] : cases) {
        ResponsiveLan::ClaimOptions options;
        options.binary = binary;
        options.conversationMessages = messages;
        options.contact = contact;
        options.probeGiveUpMs = 60000;
        const ResponsiveLan::ClaimFigures f = ResponsiveLan::claim(options);
        std::printf("%s:\n", name);
        if (!f.error.isEmpty()) {
            std::printf("  not measured: %s\n", qPrintable(f.error));
            continue;
        }
        std::printf("  probes before the claim (reference): %s; history in (a first text decided) after %lld ms\n",
                    qPrintable(probeSummary(f.quietProbes.ms, 0)), f.historyInMs);
        std::printf("  hello answered after %lld ms, the text after %lld more ms (%s); probes from the claim: %s  "
                    "(target: each within %lld ms)\n",
                    f.helloMs, f.textMs, f.textDecision.constData(),
                    qPrintable(probeSummary(f.probes.ms, f.probes.lost)), kProbeTargetMs);
        std::printf("  kept: %lld messages under the contact's id (%s), %lld under the claimant's (%s, stable id "
                    "\"%s\"); quit %s\n",
                    static_cast<long long>(f.contactMessages), f.contactListed ? "listed" : "not listed",
                    static_cast<long long>(f.claimantMessages), f.claimantListed ? "listed" : "not listed",
                    qPrintable(f.claimantStableId), f.quitCleanly ? "cleanly" : "NOT cleanly");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> role = ResponsiveLan::runRoleIfAsked(argc, argv)) {
        return *role;
    }
    QCoreApplication app(argc, argv);
    if (argc < 2 || !LanSandbox::available()) {
        std::fprintf(stderr,
                     "usage (as root): %s PARLIO_BINARY [history] [short texts] [file MiB] [silent addresses]\n"
                     "                 %s PARLIO_BINARY bursts [conversation] [texts] [rounds]\n"
                     "                 %s PARLIO_BINARY claim [conversation]\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const QString binary = QString::fromLocal8Bit(argv[1]);
    if (argc > 2 && qstrcmp(argv[2], "bursts") == 0) {
        return bursts(binary, argc, argv);
    }
    if (argc > 2 && qstrcmp(argv[2], "claim") == 0) {
        return claims(binary, argc, argv);
    }
    ResponsiveLan::Options options;
    options.binary = binary;
    options.historyMessages = argc > 2 ? std::max(0, atoi(argv[2])) : options.historyMessages;
    options.shortTexts = argc > 3 ? std::max(0, atoi(argv[3])) : options.shortTexts;
    options.fileBytes = argc > 4 ? qint64{std::max(1, atoi(argv[4]))} << 20 : options.fileBytes;
    const int silent = argc > 5 ? std::max(0, atoi(argv[5])) : 10;
    // Probes count as lost only after a minute here: the bench reports how late they were.
    options.probeGiveUpMs = 60000;
    std::printf("real program with its interface (offscreen) on a namespace LAN, %d messages in the history, "
                "probes every %d ms\n",
                options.historyMessages, ResponsiveLan::kProbeIntervalMs);
    print("alone:", options, ResponsiveLan::run(options));
    if (silent > 0) {
        options.silentAddresses = silent;
        const QByteArray name = QByteArray::number(silent) + " addresses x " +
                                QByteArray::number(ResponsiveLan::kSilentPerAddress) + " silent connections held:";
        print(name.constData(), options, ResponsiveLan::run(options));
    }
    return 0;
}
