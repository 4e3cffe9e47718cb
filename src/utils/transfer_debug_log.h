#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QString>
#include <QStringList>

class Clock;

// One value of a diagnostics field: a text, an integer, a real number, a boolean or none (left out).
class TransferLogValue {
public:
    TransferLogValue() = default;
    TransferLogValue(std::nullopt_t) {}
    TransferLogValue(const QString& text) : m_value(text) {}
    TransferLogValue(const char* text) : m_value(QString::fromUtf8(text)) {}
    TransferLogValue(int number) : m_value(static_cast<std::int64_t>(number)) {}
    TransferLogValue(long number) : m_value(static_cast<std::int64_t>(number)) {}
    TransferLogValue(long long number) : m_value(static_cast<std::int64_t>(number)) {}
    TransferLogValue(double number) : m_value(number) {}
    TransferLogValue(bool flag) : m_value(flag) {}
    template <typename T>
    TransferLogValue(const std::optional<T>& value) {
        if (value) {
            *this = TransferLogValue(*value);
        }
    }

    bool isNone() const { return std::holds_alternative<std::monostate>(m_value); }
    // The value as written after "key="; texts are escaped, cut and quoted where needed.
    QString text() const;

private:
    std::variant<std::monostate, QString, std::int64_t, double, bool> m_value;
};

// Fields of one line, in the order they were given.
using TransferLogFields = std::vector<std::pair<QString, TransferLogValue>>;

// Recent transfer and connection events as one-line records in a bounded in-memory ring, so a
// user can copy the lines of one transfer from both ends and compare them. All state is static
// and lives on the application's event loop.
class TransferDebugLog {
public:
    TransferDebugLog() = delete;

    // Lines kept while the verbose mode is off / on.
    static constexpr int kQuietRingSize = 80;
    static constexpr int kVerboseRingSize = 400;
    // Peer-supplied texts (file names, reasons, ids) are cut here so one value cannot flood the ring.
    static constexpr int kMaxTextLength = 200;

    static void tx(const QString& event, const QString& peerId, const QString& transferId,
                   const TransferLogFields& fields = {});
    static void rx(const QString& event, const TransferLogFields& fields, const QString& peerId,
                   const QString& transferId);
    static void conn(const QString& event, const QString& peerId, const TransferLogFields& fields = {});
    static void progress(const QString& role, const QString& transferId, const QString& peerId,
                         std::int64_t bytesDone, std::int64_t bytesTotal, std::int64_t chunkIndex,
                         const std::optional<QString>& file = std::nullopt);
    static void ackSupportedOnce(std::int64_t chunkIndex, const QString& peerId, const QString& transferId);
    static void clear(const QString& transferId);
    static void setDiagnosticsEnabled(bool enabled);
    static bool diagnosticsEnabled();
    static QString exportText(const std::optional<QString>& fileName, const QString& localPeerId,
                              const QString& peerId, const QString& transferId);

    // The ring's lines, oldest first.
    static QStringList lines();
    // Escapes control characters, quotes and backslashes and cuts the text to kMaxTextLength.
    static QString sanitize(const QString& text);

    // Tests: empty ring and maps, flag off, and an optional clock for the line times (null: system).
    static void resetForTesting();
    static void setClockForTesting(const Clock* clock);

private:
    static void emitLine(const QString& role, const QString& event, const TransferLogFields& fields,
                         const QString& peerId, const QString& transferId);
    static void trimRing();
    static QString localTimestamp();
};
