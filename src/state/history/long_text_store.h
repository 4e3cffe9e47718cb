#pragma once

#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "models/utf8_text.h"
#include "utils/async_guard.h"

class QThreadPool;

// Long texts kept in files of their own in "long_texts" beside the history: a stored long text
// costs its start in memory and in "messages.json" (what the views lay out), and its UTF-8 form
// in its file. The file is in place (written whole, synced, renamed) before the message that names
// it is recorded, and goes when the message is removed. Files no message names (a kill between the
// two steps) are swept after the next load.
class LongTextStore final {
public:
    static constexpr const char* kFolderName = "long_texts";
    // A text longer than this (UTF-16 units) is kept apart: a pasted document or log, not a line
    // of chat; shorter ones stay whole in the history.
    static constexpr qsizetype kKeptApartChars = 16384;
    // What of a kept text stays in its message: more than any view shows of a text, so the
    // views still show it cut and offer the whole.
    static constexpr qsizetype kStartChars = 4096;
    // No kept file is read beyond this: more than the longest text a link line can carry.
    static constexpr std::int64_t kMaxFileBytes = std::int64_t{96} << 20;

    explicit LongTextStore(QString dataFolder);
    ~LongTextStore();
    LongTextStore(const LongTextStore&) = delete;
    LongTextStore& operator=(const LongTextStore&) = delete;

    QString folder() const;
    // The file of the message's kept text; none when it has none.
    std::optional<QString> pathOf(const TransferMessage& message) const;
    // A text or clipboard text too long to be kept whole in the history.
    static bool keepsApart(const TransferMessage& message);
    // The first `chars` UTF-16 units of a text; a surrogate pair is never split.
    static QString startOf(const QString& text, qsizetype chars);
    // What a text kept apart will take at least (its file holds one byte or more per unit).
    static std::int64_t keptBytesAtLeast(const TransferMessage& message);
    static std::int64_t keptBytesAtLeast(qsizetype chars);

    // Writes the message's text into a new file of its own on a worker (one at a time); the
    // message as it is then kept (its start, and the file), or none when the file could not be
    // written. Nothing of the store is touched once the write has started.
    QCoro::Task<std::optional<TransferMessage>> keepApart(TransferMessage message);
    // The same for a text that came as UTF-8 (a received one): `whole` is written as it is, and
    // freed once written; the message's own text is left as it is (the caller gave it the start).
    QCoro::Task<std::optional<TransferMessage>> keepApart(TransferMessage message, Utf8Text whole);
    // Deletes the file of a kept text that ended up recorded nowhere.
    void discard(const TransferMessage& kept) const;
    // The text in a kept file; none when it cannot be read whole. Blocking: for a worker.
    static std::optional<QString> readFile(const QString& path);

    // Deletes the files of the folder that no loaded message names (`named`) and that this run
    // did not make, on a worker.
    QCoro::Task<int> sweep(QSet<QString> named);
    // Files the last sweep removed; none before a sweep has ended.
    std::optional<int> lastSweep() const { return m_lastSweep; }

private:
    // A new file's name, kept from the sweep.
    QString newName();

    QString m_dataFolder;
    std::unique_ptr<QThreadPool> m_pool;
    QSet<QString> m_made; // names made by this run: never swept, even before their message is stored
    std::optional<int> m_lastSweep;
    AliveFlag m_alive;
};
