#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The real program with its interface and a long history on a namespace LAN, with three other
// hosts at once: one sends a long text and a burst of short ones, one a large file, one probes the
// link port twice a second; optionally a fourth holds silent connections from many addresses.
// Every probe, connection and sender runs as a host of the sandbox LAN, never from this machine's
// own namespace. The whole-program test checks what was answered and kept; the bench prints how
// fast.
namespace ResponsiveLan {

struct Options {
    QString binary;
    int historyMessages = 20000;
    qint64 longTextChars = qint64{1} << 20;
    int shortTexts = 2000;
    qint64 fileBytes = qint64{64} << 20;
    int silentAddresses = 0; // each holds kSilentPerAddress connections
    int probeGiveUpMs = 10000; // a probe unanswered this long counts as lost
    int sendersMs = 15 * 60 * 1000; // the senders give up after this
};

inline constexpr int kSilentPerAddress = 4;
inline constexpr int kProbeIntervalMs = 500;
inline constexpr int kFollowProbeEveryMs = 50; // the start's probes after the first answer

struct Figures {
    QString error; // the run could not be set up; nothing below is measured
    QList<qint64> quietProbeMs; // answer times before any load: the reference
    QList<qint64> probeMs;      // answer times while the load runs
    int probesLost = 0;         // unanswered within the give-up time, refused or broken
    QByteArray probeErrors;     // why the refused or broken ones failed, each reason once
    QByteArray held;            // the holder's "holding <open> open, <opened> opened"
    QByteArray longDecision = "none"; // "accepted" or the refusal's reason
    qint64 longMs = -1;
    int shortAnswered = 0;
    qint64 shortLastMs = -1;
    int shortDuplicates = 0;
    int shortRefused = 0;
    QByteArray fileDecision = "none";
    qint64 fileMs = -1;
    QByteArray fileNoAck; // "no-ack <index> ..." when a chunk went unacknowledged
    bool fileIdentical = false;
    int storedOnce = 0;   // short texts kept exactly once, read as the next start reads them
    int storedTwice = 0;
    int longStored = 0;
    qsizetype messagesKept = 0;
    qint64 sendersMs = 0;
    bool runningAtTheEnd = false;
    QByteArray programOutput; // the end of the program's error output, for a failure report
};

// Registers the hosts' roles; the program calls it before TestRoles::dispatch.
bool addRoles();
// One run; needs root for the namespaces and an event loop's application object.
Figures run(const Options& options);

// The program started alternately on an empty history and on one of `historyMessages`, timed
// from its start to the first probe its link port answers.
struct StartOptions {
    QString binary;
    int historyMessages = 100000;
    int runs = 1; // starts of each
    qint64 followMs = 0; // how long the port is probed on after its first answer
};
struct StartFigures {
    QString error;
    QList<qint64> emptyMs;
    QList<qint64> historyMs;
    // The slowest answer of the probes that followed, per start (with followMs).
    QList<qint64> emptySlowestMs;
    QList<qint64> historySlowestMs;
    QByteArray programOutput; // the end of the error output of a start that was never answered
};
StartFigures startUp(const StartOptions& options);

} // namespace ResponsiveLan
