#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <initializer_list>

#include "models/transfer_message.h"

// The kinds a history list admits: each layout's chips name a set of their own.
class HistoryKinds {
public:
    constexpr HistoryKinds() = default; // every kind
    constexpr HistoryKinds(std::initializer_list<TransferKind> kinds) : m_bits(0) {
        for (const TransferKind kind : kinds) {
            m_bits |= bit(kind);
        }
    }
    constexpr bool admits(TransferKind kind) const { return (m_bits & bit(kind)) != 0; }
    constexpr bool operator==(const HistoryKinds&) const = default;

private:
    static constexpr std::uint32_t bit(TransferKind kind) { return 1u << static_cast<unsigned>(kind); }
    std::uint32_t m_bits = ~0u;
};

// The kind chips of the history page, in the order the top bar shows them.
enum class DesktopHistoryFilter { all, files, images, videos };

namespace HistoryFilter {

// The kinds that pass the chip (audio, text and clipboard count as files).
HistoryKinds kindsOf(DesktopHistoryFilter filter);
bool admits(DesktopHistoryFilter filter, TransferKind kind);
bool isMediaGrid(DesktopHistoryFilter filter);
// The chip's text key.
QString labelKey(DesktopHistoryFilter filter);

// The lower-cased text a search looks in: file name, text, peer id, the kind's name in the
// interface language, the status's declared name, every attachment name, and every folder file's
// relative path and its last segment.
QString searchText(const TransferMessage& message, const QString& kindName);
// The search field's text as it is matched: trimmed and lower-cased.
QString normalizedQuery(const QString& text);

// This calendar month's transfer totals over all records, whatever their status.
struct MonthFigures {
    std::int64_t received = 0;
    std::int64_t sent = 0;
    std::int64_t total = 0;
    double fraction = 0; // total over the storage capacity, 0..1
    bool operator==(const MonthFigures&) const = default;
};
// `now` is the present local time; a storage total of 0 or less divides by 1.
MonthFigures monthFigures(const QList<TransferMessage>& records, const QDateTime& now, std::int64_t storageTotal);

} // namespace HistoryFilter
