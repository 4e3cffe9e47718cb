// The real program's start on a namespace LAN: how long after it is started its link port answers
// a probe with a long history, beside the same program on an empty history in the same run (the
// starts alternate). The history loads on a worker while the port is served.
//
//   bench_link_port_start PARLIO_BINARY [history=100000] [runs=3]
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

#include "support/lan_sandbox.h"
#include "support/responsive_lan.h"

namespace {

constexpr int kDefaultHistory = 100000;
constexpr int kDefaultRuns = 3;
constexpr qint64 kFollowMs = 10000; // longer than a load of 100,000 messages on an idle machine

qint64 median(QList<qint64> ms) {
    std::sort(ms.begin(), ms.end());
    return ms.isEmpty() ? -1 : ms.at(ms.size() / 2);
}

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> role = ResponsiveLan::runRoleIfAsked(argc, argv)) {
        return *role;
    }
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PARLIO_BINARY [history] [runs]\n", argv[0]);
        return 2;
    }
    if (!LanSandbox::available()) {
        std::fprintf(stderr, "needs root for network namespaces\n");
        return 2;
    }
    ResponsiveLan::StartOptions options;
    options.binary = QString::fromLocal8Bit(argv[1]);
    options.historyMessages = argc > 2 ? std::max(0, QByteArray(argv[2]).toInt()) : kDefaultHistory;
    options.runs = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : kDefaultRuns;
    options.followMs = kFollowMs;
    const ResponsiveLan::StartFigures f = ResponsiveLan::startUp(options);
    if (!f.error.isEmpty()) {
        std::fprintf(stderr, "not measured: %s\n%s\n", qPrintable(f.error), f.programOutput.constData());
        return 1;
    }
    for (qsizetype i = 0; i < f.emptyMs.size(); ++i) {
        std::printf("  run %lld: empty history %6lld ms (then slowest probe %5lld ms), %d messages %6lld ms (then "
                    "slowest probe %5lld ms)\n",
                    static_cast<long long>(i + 1), static_cast<long long>(f.emptyMs.at(i)),
                    static_cast<long long>(f.emptySlowestMs.value(i, -1)), options.historyMessages,
                    static_cast<long long>(f.historyMs.at(i)), static_cast<long long>(f.historySlowestMs.value(i, -1)));
    }
    const qint64 empty = median(f.emptyMs);
    const qint64 history = median(f.historyMs);
    std::printf("start to the first answered probe of the link port, median of %d alternating starts\n", options.runs);
    std::printf("  empty history (reference): %6lld ms\n", static_cast<long long>(empty));
    std::printf("  %6d messages:            %6lld ms (%.2f x the reference; target: within 2 x)\n",
                options.historyMessages, static_cast<long long>(history),
                empty > 0 ? double(history) / double(empty) : 0.0);
    std::printf("probes every %d ms for %lld ms after the first answer (the history loads meanwhile), slowest answer:\n"
                "  empty history %lld ms, %d messages %lld ms (medians of the starts)\n",
                ResponsiveLan::kFollowProbeEveryMs, static_cast<long long>(kFollowMs), static_cast<long long>(median(f.emptySlowestMs)),
                options.historyMessages, static_cast<long long>(median(f.historySlowestMs)));
    return 0;
}
