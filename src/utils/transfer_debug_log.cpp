/*
 * Formats transfer events as single key=value lines and keeps the latest ones in an in-memory ring
 * for export. The entry points for sending, receiving, connections and progress all go through
 * emitLine(), which escapes the text, stores the line with its selection keys and trims the ring.
 * The verbose switch sets the ring size, allows progress lines and echoes lines to the logging
 * category. Ids are compared in their sanitized form throughout, so every lookup must pass through
 * keyForm() first.
 */
#include "utils/transfer_debug_log.h"

#include <algorithm>
#include <deque>

#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include "models/date_time.h"
#include "utils/clock.h"

Q_LOGGING_CATEGORY(lcTransferLog, "parlio.transfer")

namespace {

const QString kPrefix = QStringLiteral("[VelmoraXfer]");
const QString kProgressEvent = QStringLiteral("progress");
const QString kNoLinesText = QStringLiteral("(no diagnostics in memory — reopen app after update, then reproduce once)");

// One ring entry: the text plus the keys it is selected by, so selection compares whole values
// instead of searching the text (where "id=12" would also hit "id=123" or a quoted file name).
struct Entry {
    QString line;
    QString role;
    QString event;
    QString transferId;
    QString peerId;
};

// Shared by all the static methods of the log. No lock guards it, so calls from different threads
// must not overlap.
struct State {
    std::deque<Entry> ring;
    bool verbose = false;
    // Keys have the form role:id. The value is the last tenth logged, or -1 when the total was
    // unknown.
    QHash<QString, int> progressBucketByTransfer;
    QSet<QString> firstAckLogged;
    // Not owned; null selects the system clock.
    const Clock* clock = nullptr;
};

State& state() {
    static State instance;
    return instance;
}

// Ids arrive from peers as well; they are kept in the same cut form that the line shows.
QString keyForm(const QString& id) { return TransferDebugLog::sanitize(id); }

// Splits at the first colon only, so an id that contains colons stays whole: "TX:a:b" gives "a:b".
QString idOfKey(const QString& key) {
    const auto colon = key.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : key.mid(colon + 1);
}

// A space or an equals sign would blur where a value ends, and a line separator would break the
// one-line form; such text gets quotes.
bool needsQuotes(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('=') || c == QLatin1Char('"') || c == QLatin1Char('\\') ||
               c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
    });
}

QString quotedIfNeeded(const QString& text) {
    const QString safe = TransferDebugLog::sanitize(text);
    // The test looks at the raw text, because after escaping a newline is only a backslash and a
    // letter. An empty text gets no quotes and shows as nothing after the equals sign.
    return needsQuotes(text) ? QLatin1Char('"') + safe + QLatin1Char('"') : safe;
}

// Keeps doubles distinct from integers in the log: 3 becomes "3.0", while 0.25, 1e+20, inf and nan
// stay as they are.
QString doubleText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf")) &&
        !text.contains(QLatin1String("nan"))) {
        text += QLatin1String(".0");
    }
    return text;
}

} // namespace

QString TransferLogValue::text() const {
    if (const auto* text = std::get_if<QString>(&m_value)) {
        return quotedIfNeeded(*text);
    }
    if (const auto* number = std::get_if<std::int64_t>(&m_value)) {
        return QString::number(*number);
    }
    if (const auto* number = std::get_if<double>(&m_value)) {
        return doubleText(*number);
    }
    if (const auto* flag = std::get_if<bool>(&m_value)) {
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    }
    return {};
}

// Cuts first and escapes second, so the limit counts UTF-16 units of the input and the result can
// be longer than kMaxTextLength. Cutting after escaping could split an escape sequence in two.
QString TransferDebugLog::sanitize(const QString& text) {
    QString cut = text;
    bool wasCut = false;
    if (cut.size() > kMaxTextLength) {
        auto keep = kMaxTextLength;
        // Never keep half of a surrogate pair.
        if (cut.at(keep - 1).isHighSurrogate()) {
            --keep;
        }
        cut.truncate(keep);
        wasCut = true;
    }
    QString out;
    out.reserve(cut.size() + 8);
    for (const QChar c : cut) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    if (wasCut) {
        // The number is the full original length in UTF-16 units, not the count of dropped ones.
        out += QStringLiteral("…(%1)").arg(text.size());
    }
    return out;
}

QString TransferDebugLog::localTimestamp() {
    const Clock& clock = state().clock ? *state().clock : Clock::system();
    // Through the remembered zone offset: links coming and going log lines in bursts.
    return DateTime::fromMicros(clock.wallMicros()).toIso8601();
}

// Builds the line in a fixed order: time, role, event, transfer id, peer id, then the fields as
// given. Empty ids and fields without a value are left out entirely.
void TransferDebugLog::emitLine(const QString& role, const QString& event, const TransferLogFields& fields,
                                const QString& peerId, const QString& transferId) {
    QString line = kPrefix;
    line += QLatin1String(" t=") + localTimestamp();
    line += QLatin1String(" role=") + role;
    line += QLatin1String(" event=") + quotedIfNeeded(event);
    if (!transferId.isEmpty()) {
        line += QLatin1String(" id=") + quotedIfNeeded(transferId);
    }
    if (!peerId.isEmpty()) {
        line += QLatin1String(" peer=") + quotedIfNeeded(peerId);
    }
    for (const auto& [key, value] : fields) {
        if (value.isNone()) {
            continue;
        }
        line += QLatin1Char(' ') + quotedIfNeeded(key) + QLatin1Char('=') + value.text();
    }
    auto& s = state();
    // The event is stored raw because trimRing() compares it with kProgressEvent, while the ids
    // are stored in key form to match what exportText() looks up.
    s.ring.push_back(Entry{line, role, event, keyForm(transferId), keyForm(peerId)});
    trimRing();
    if (s.verbose) {
        // noquote() stops QDebug from adding its own quotes and escapes to a line that is already
        // escaped.
        qCDebug(lcTransferLog).noquote() << line;
    }
}

// Drops the oldest lines first. Outside verbose mode the size cut comes before the progress lines
// are erased, so those lines count toward the limit and the ring can end up below kQuietRingSize.
void TransferDebugLog::trimRing() {
    auto& s = state();
    const auto limit = static_cast<std::size_t>(s.verbose ? kVerboseRingSize : kQuietRingSize);
    while (s.ring.size() > limit) {
        s.ring.pop_front();
    }
    // Progress lines belong to the verbose mode only.
    if (!s.verbose) {
        s.ring.erase(std::remove_if(s.ring.begin(), s.ring.end(),
                                    [](const Entry& entry) { return entry.event == kProgressEvent; }),
                     s.ring.end());
    }
}

void TransferDebugLog::tx(const QString& event, const QString& peerId, const QString& transferId,
                          const TransferLogFields& fields) {
    emitLine(QStringLiteral("TX"), event, fields, peerId, transferId);
}

// The fields come before the ids here but after them in tx(). Both ids are plain strings, so
// swapping them compiles without complaint.
void TransferDebugLog::rx(const QString& event, const TransferLogFields& fields, const QString& peerId,
                          const QString& transferId) {
    emitLine(QStringLiteral("RX"), event, fields, peerId, transferId);
}

// The transfer id stays empty, so an export can pick these lines by peer but never by transfer.
void TransferDebugLog::conn(const QString& event, const QString& peerId, const TransferLogFields& fields) {
    emitLine(QStringLiteral("CONN"), event, fields, peerId, QString());
}

// Called for any amount of progress but logs only when the transfer enters another tenth, which
// bounds the lines of a steadily advancing transfer to eleven per role.
void TransferDebugLog::progress(const QString& role, const QString& transferId, const QString& peerId,
                                std::int64_t bytesDone, std::int64_t bytesTotal, std::int64_t chunkIndex,
                                const std::optional<QString>& file) {
    auto& s = state();
    if (!s.verbose) {
        return;
    }
    // An unknown total keeps the bucket at -1, so such a transfer logs one line until a total
    // appears.
    int bucket = -1;
    if (bytesTotal >= 1) {
        // Integer maths: done * 10 may not fit for absurd values, so divide in long double.
        const long double ratio = static_cast<long double>(bytesDone) * 10.0L / static_cast<long double>(bytesTotal);
        // With a total of 100, 25 and 29 both give bucket 2 and log once, and 30 gives 3 and logs
        // again. Clamping before the cast keeps the value within int and puts anything past the
        // total in bucket 10.
        bucket = static_cast<int>(std::clamp<long double>(ratio, 0.0L, 10.0L));
    }
    // The role is part of the key, so sending and receiving under the same id are tracked apart.
    const QString key = role + QLatin1Char(':') + keyForm(transferId);
    const auto found = s.progressBucketByTransfer.constFind(key);
    // Tests for equality, not for growth, so a transfer that starts over from a lower tenth is
    // logged again.
    if (found != s.progressBucketByTransfer.constEnd() && found.value() == bucket) {
        return;
    }
    s.progressBucketByTransfer.insert(key, bucket);
    TransferLogFields fields{{QStringLiteral("done"), TransferLogValue(static_cast<long long>(bytesDone))},
                             {QStringLiteral("total"), TransferLogValue(static_cast<long long>(bytesTotal))}};
    if (bytesTotal >= 1) {
        const double pct = std::clamp(static_cast<double>(bytesDone) * 100.0 / static_cast<double>(bytesTotal), 0.0, 100.0);
        // Passed as text to fix one decimal: one third shows as 33.3, where a double would print
        // all its digits.
        fields.emplace_back(QStringLiteral("pct"), TransferLogValue(QString::number(pct, 'f', 1)));
    } else {
        fields.emplace_back(QStringLiteral("pct"), TransferLogValue(QStringLiteral("?")));
    }
    fields.emplace_back(QStringLiteral("chunk"), TransferLogValue(static_cast<long long>(chunkIndex)));
    if (file && !file->isEmpty()) {
        fields.emplace_back(QStringLiteral("file"), TransferLogValue(*file));
    }
    emitLine(role, kProgressEvent, fields, peerId, transferId);
}

// Does not check the verbose flag, so the first acknowledgement of a transfer is logged in both
// modes. Later ones stay silent until clear() or switching diagnostics off forgets the id.
void TransferDebugLog::ackSupportedOnce(std::int64_t chunkIndex, const QString& peerId, const QString& transferId) {
    auto& s = state();
    const QString key = QStringLiteral("TX:") + keyForm(transferId);
    if (s.firstAckLogged.contains(key)) {
        return;
    }
    s.firstAckLogged.insert(key);
    tx(QStringLiteral("ack_supported"), peerId, transferId,
       {{QStringLiteral("chunk"), TransferLogValue(static_cast<long long>(chunkIndex))}});
}

// Forgets the once-only marks of a transfer under every role, so reusing the id logs its progress
// and first acknowledgement afresh. Lines already in the ring stay available for export.
void TransferDebugLog::clear(const QString& transferId) {
    auto& s = state();
    const QString id = keyForm(transferId);
    s.progressBucketByTransfer.removeIf([&id](const auto& it) { return idOfKey(it.key()) == id; });
    s.firstAckLogged.removeIf([&id](const QString& key) { return idOfKey(key) == id; });
}

void TransferDebugLog::setDiagnosticsEnabled(bool enabled) {
    auto& s = state();
    if (s.verbose == enabled) {
        return;
    }
    s.verbose = enabled;
    // Old marks would otherwise suppress the first lines of a transfer still running when
    // diagnostics come back on.
    if (!enabled) {
        s.progressBucketByTransfer.clear();
        s.firstAckLogged.clear();
    }
    // Runs after the flag has changed, because trimRing() reads it to choose the limit and to
    // decide whether progress lines stay.
    trimRing();
}

bool TransferDebugLog::diagnosticsEnabled() { return state().verbose; }

// Selects the matching lines and puts a header before them. With both ids empty everything is
// exported; otherwise a line needs a matching transfer id, or must be a connection line of the
// given peer.
QString TransferDebugLog::exportText(const std::optional<QString>& fileName, const QString& localPeerId,
                                     const QString& peerId, const QString& transferId) {
    const auto& s = state();
    const QString id = keyForm(transferId);
    const QString peer = keyForm(peerId);
    QStringList related;
    for (const auto& entry : s.ring) {
        const bool all = transferId.isEmpty() && peerId.isEmpty();
        const bool byTransfer = !transferId.isEmpty() && entry.transferId == id;
        // Restricted to connection lines so that other transfers with the same peer do not mix
        // into the export.
        const bool byPeer = !peerId.isEmpty() && entry.role == QLatin1String("CONN") && entry.peerId == peer;
        if (all || byTransfer || byPeer) {
            related << entry.line;
        }
    }
    QString out;
    const auto add = [&out](const QString& line) { out += line + QLatin1Char('\n'); };
    add(QStringLiteral("=== Parlio Transfer Diagnostics ==="));
    add(QStringLiteral("app=Parlio"));
    add(QStringLiteral("version=1.0.4"));
    add(QStringLiteral("platform=windows"));
    // Sanitized like the log lines, so a line break in an id or file name cannot add a false
    // header line.
    add(QStringLiteral("localPeer=") + sanitize(localPeerId));
    add(QStringLiteral("peer=") + sanitize(peerId));
    add(QStringLiteral("transferId=") + sanitize(transferId));
    add(QStringLiteral("file=") + sanitize(fileName.value_or(QString())));
    add(QStringLiteral("exportedAt=") + localTimestamp());
    // Counts ring lines only: it reads 0 when the notice about missing diagnostics is printed
    // instead.
    add(QStringLiteral("lineCount=") + QString::number(related.size()));
    add(QStringLiteral("---"));
    add(QStringLiteral("请把【发送端】和【接收端】各自复制的两份日志一起发送，用 transferId 对齐。"));
    add(QStringLiteral("Please paste BOTH sender and receiver copies together."));
    add(QStringLiteral("---"));
    if (related.isEmpty()) {
        add(kNoLinesText);
    }
    for (const auto& line : related) {
        add(line);
    }
    return out;
}

QStringList TransferDebugLog::lines() {
    QStringList out;
    for (const auto& entry : state().ring) {
        out << entry.line;
    }
    return out;
}

// Leaves the clock as it is; a test that replaced it must also pass null to setClockForTesting().
void TransferDebugLog::resetForTesting() {
    auto& s = state();
    s.ring.clear();
    s.verbose = false;
    s.progressBucketByTransfer.clear();
    s.firstAckLogged.clear();
}

// Only the pointer is kept, so the clock must outlive every logging or export call made before it
// is replaced.
void TransferDebugLog::setClockForTesting(const Clock* clock) { state().clock = clock; }
