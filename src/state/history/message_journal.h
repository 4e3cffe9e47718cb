#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "models/transfer_message.h"

// The append-only companion of "messages.json": every message stored or changed since the last
// fold, one line each ({"message": stored form}, or {"receivedAt": receipt times} when an item
// that may be recalled was received), written through at once, so that a stored
// message survives the process being killed while the whole file is written far less often.
//
// A fold (a whole-file save) first seals the live journal ("messages.journal" becomes
// "messages.journal.folding"; later appends start a new live journal), then, on its worker, writes
// one last line into the sealed journal naming the file it is about to put in place
// ({"foldedInto": {"bytes": n, "crc32": c}}), and deletes the sealed journal once that file is in
// place. A load after a kill between those two steps sees that "messages.json" is that file and
// passes the sealed records over; any other sealed records are replayed, then the live ones.
// A line cut short by a kill (the last, without its "\n") was never answered: it is dropped, and
// cut off the file, at the next load or append.
class MessageJournal final {
public:
    static constexpr const char* kFileName = "messages.journal";
    static constexpr const char* kSealedFileName = "messages.journal.folding";
    // No record is longer; a longer line is no record of this journal and is skipped unread (a
    // message whose record would be longer is saved with the whole file instead).
    static constexpr qsizetype kMaxRecordBytes = qsizetype{64} << 20;

    explicit MessageJournal(QString dataFolder);
    ~MessageJournal();
    MessageJournal(const MessageJournal&) = delete;
    MessageJournal& operator=(const MessageJournal&) = delete;

    QString livePath() const;
    QString sealedPath() const;

    // Appends the message's stored form; true once the line is in the file (nothing buffered
    // here, so a killed process keeps it). False for a record over kMaxRecordBytes.
    bool append(const TransferMessage& message);
    // The same for a line built by `recordLine`, which touches nothing of the journal, so a large
    // message's line can be built off the event loop.
    bool appendLine(const QByteArray& line);
    static QByteArray recordLine(const TransferMessage& message);
    // The line of one receipt time (the form ReceiptTimes reads).
    static QByteArray receiptLine(const QString& conversationId, const QString& messageId, std::int64_t micros);
    // About the bytes of the message's line: its texts and payloads.
    static qsizetype recordWeight(const TransferMessage& message);
    // Bytes appended to the live journal since it was last sealed (or opened).
    std::int64_t liveBytes() const { return m_liveBytes; }
    // Moves the live records into the sealed journal, before a fold takes its snapshot. True when
    // a sealed journal exists afterwards (the fold then marks it).
    bool seal();
    // After a fold's file is in place: its sealed records are in it.
    void dropSealed();
    // Closes the live journal; the next append opens it again.
    void close();

    // On the fold's worker, before `contents` replaces "messages.json": marks the sealed journal
    // as folded into exactly these bytes. False when the mark could not be written (the sealed
    // records are then replayed at the next load, which is harmless).
    static bool markFolded(const QString& sealedPath, const QByteArray& contents);
    // The same for contents of `bytes` bytes whose CRC-32 is `crc`, written piece by piece.
    static bool markFolded(const QString& sealedPath, qint64 bytes, quint32 crc);
    // The CRC-32 of what came before (`crc`, 0 at the start) followed by `bytes`.
    static quint32 crc32Of(quint32 crc, QByteArrayView bytes);

    // What a load finds of the journals.
    struct Read {
        qsizetype records = 0;    // records handed over
        qsizetype unreadable = 0; // lines that were no record (a torn last line among them)
        bool sealedFolded = false; // the sealed journal's records were already in "messages.json"
        bool any = false;          // some journal file existed and was not empty
    };
    // What a load does with each record.
    struct Replay {
        std::function<void(const nlohmann::ordered_json& message)> message;
        std::function<void(const nlohmann::ordered_json& receipts)> receipts;
    };
    // Hands every record to replay in order (the sealed journal first unless it is folded into
    // `messagesFile`, then the live one), one line at a time; a line over `maxRecordBytes` is
    // skipped unread. A torn last line is cut off its file. Blocking; runs on the loader's worker.
    static Read readAll(const QString& dataFolder, const QString& messagesFile, const Replay& replay,
                        qsizetype maxRecordBytes = kMaxRecordBytes);

private:
    bool openLive();

    QString m_dataFolder;
    int m_fd = -1;
    std::int64_t m_liveBytes = 0;
};
