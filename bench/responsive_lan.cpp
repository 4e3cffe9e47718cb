// The real program with its interface and a long history on a namespace LAN, while one host sends
// a 1 MiB text without spaces and then short texts, another a large file, and a third probes the
// link port twice a second; then the same with many addresses holding silent connections. Prints
// the probes' answer times beside those of the same program before the load (the reference), the
// long text's decision time and the other figures beside the targets.
//
//   bench_responsive_lan PARLIO_BINARY [history=20000] [short texts=2000] [file MiB=64] [silent addresses=10]
#include <QCoreApplication>
#include <QList>
#include <algorithm>
#include <cstdio>

#include "support/lan_sandbox.h"
#include "support/responsive_lan.h"

namespace {

constexpr qint64 kProbeTargetMs = 1000;
constexpr qint64 kLongTextTargetMs = 3000;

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

} // namespace

int main(int argc, char* argv[]) {
    ResponsiveLan::addRoles();
    bool handled = false;
    const int roleResult = TestRoles::dispatch(argc, argv, &handled);
    if (handled) {
        return roleResult;
    }
    QCoreApplication app(argc, argv);
    if (argc < 2 || !LanSandbox::available()) {
        std::fprintf(stderr, "usage (as root): %s PARLIO_BINARY [history] [short texts] [file MiB] [silent addresses]\n",
                     argv[0]);
        return 2;
    }
    ResponsiveLan::Options options;
    options.binary = QString::fromLocal8Bit(argv[1]);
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
