#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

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

// What the prober heard: answer times, and probes unanswered within the give-up time, refused or broken.
struct ProbeRecord {
    QList<qint64> ms;
    int lost = 0;
    QByteArray errors; // why the refused or broken ones failed, each reason once
    qint64 slowest() const;
};

// A burst of short texts into a conversation of `conversationMessages` messages beside the same
// burst into an empty one (each taken by a program of its own): the cost per text of both.
struct BurstOptions {
    QString binary;
    int conversationMessages = 20000;
    int texts = 5000;
    int rounds = 1; // each round sends into the empty conversation, then into the long one
    int probeGiveUpMs = 10000;
    int sendersMs = 15 * 60 * 1000;
};

struct Burst {
    bool intoLong = false;
    int answered = 0;
    int duplicates = 0;
    int refused = 0;
    qint64 lastMs = -1; // the last decision after this long from the first text
    ProbeRecord probes; // while this burst ran
    double msPerText() const { return answered > 0 && lastMs >= 0 ? double(lastMs) / answered : 0; }
};

struct BurstFigures {
    QString error;
    QList<Burst> bursts; // in the order they were sent
    int storedOnce = 0;  // texts of every burst kept exactly once, read as the next start reads them
    int storedTwice = 0;
    qsizetype longConversationKept = 0; // messages of the long conversation afterwards
    bool runningAtTheEnd = false;
    QByteArray programOutput;
};

// A host that says hello under a new peer id with the stable id of a contact whose conversation
// holds `conversationMessages` messages, and then sends a text; the contact meanwhile linked, gone
// from the link a moment ago, or not heard of since the program started.
enum class ClaimedContact { notHeardThisRun, linked, seenLately };

struct ClaimOptions {
    QString binary;
    int conversationMessages = 100000;
    ClaimedContact contact = ClaimedContact::notHeardThisRun;
    int probeGiveUpMs = 10000;
};

struct ClaimFigures {
    QString error;
    qint64 helloMs = -1; // the claimant's hello answered after
    qint64 textMs = -1;  // its text decided after, from the answered hello
    QByteArray textDecision = "none";
    ProbeRecord quietProbes;
    qint64 historyInMs = -1; // a first text decided after, from the quiet probes' end
    ProbeRecord probes; // from the claim until the program is asked to quit
    // What the program kept, read as its next start reads it after it quit.
    qsizetype contactMessages = 0;  // under the contact's own id
    qsizetype claimantMessages = 0; // under the claimant's id
    bool contactListed = false;     // in "conversations"
    bool claimantListed = false;
    QString claimedStableId;  // the contact's, which the claimant said was its own
    QString claimantStableId; // what was stored for the claimant's id
    bool runningAtTheEnd = false;
    bool quitCleanly = false;
    QByteArray programOutput;
};

// Registers the hosts' roles; the program calls it before TestRoles::dispatch.
bool addRoles();
// For a bench's main: registers the roles and, when the program was started as one of the hosts,
// runs it and gives its exit code; nothing when it was started as itself.
std::optional<int> runRoleIfAsked(int argc, char* argv[]);
// One run; needs root for the namespaces and an event loop's application object.
Figures run(const Options& options);
BurstFigures bursts(const BurstOptions& options);
ClaimFigures claim(const ClaimOptions& options);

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
