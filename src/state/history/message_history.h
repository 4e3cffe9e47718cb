#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "state/history/history_data.h"
#include "state/history/history_loader.h"
#include "state/history/message_history_port.h"
#include "state/history/message_journal.h"
#include "state/history/progress_throttle.h"
#include "state/history/queued_journal_record.h"
#include "utils/async_guard.h"

class Clock;
class QThreadPool;
class SingleFileWriter;

// Every conversation's messages and the file "messages.json" that keeps them. One writer owns
// the file: saves coalesce, each writes a snapshot built on a worker, atomically. A single
// message stored or changed goes to the journal beside it ("messages.journal") at once and reaches
// "messages.json" with the next save (a fold), so a message's cost does not grow with the history.
// The fold waits for the history to be quiet (kFoldDelayMs without a record or a progress step),
// but never longer than kFoldLatestMs after the first record it carries, so a burst costs one
// rewrite; its worker reads a snapshot that shares the lists' chunks, and a write meanwhile copies
// only the chunk it changes. A file that could not be read whole is copied aside
// ("messages.json.corrupt-<time>") before it is first replaced; legacy history files are imported
// once and remembered in "messages.json.imported".
class MessageHistory final : public QObject, public MessageHistoryPort {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageHistory)

public:
    static constexpr const char* kImportedMarkerFileName = "messages.json.imported";
    // Journal records are folded into the whole file once this long passed without a new one
    // (or a progress step): a burst costs one rewrite, after it.
    static constexpr int kFoldDelayMs = 2000;
    // ...and at the latest this long after the first record not yet folded, so that the journal a
    // load replays stays short.
    static constexpr int kFoldLatestMs = 30000;
    // A journal this large is folded at once (long texts), so that a load never replays much.
    static constexpr std::int64_t kFoldJournalBytes = std::int64_t{16} << 20;
    // A record of a message this heavy (characters of text and payloads) is built on a worker:
    // a long text's line would hold the event loop for a large part of a second.
    static constexpr qsizetype kOffLoopRecordWeight = qsizetype{1} << 20;

    struct Options {
        QString dataFolder;
        QStringList legacyFolders;
        std::optional<QString> sharedWorkspace;
        QString localPeerId;
        const Clock* clock = nullptr; // default: the system clock
        int foldDelayMs = kFoldDelayMs;
        int foldLatestMs = kFoldLatestMs;
        // Hooks of the parts built on the history; each may be left empty.
        std::function<void(const TransferMessage& old, TransferStatus status)> logTransferAnalytics;
        std::function<void()> syncKeepScreenOn;
        std::function<bool()> mergeDuplicateConversationIdentities; // true when it merged anything
        std::function<QCoro::Task<bool>()> repairStaleLocalPaths;   // true when it changed a message
        std::function<QStringList()> conversationOrder;             // most recent activity first
        std::function<void()> foldStarting; // runs on a save's worker before it reads (tests hold a save open)
    };

    explicit MessageHistory(Options options, QObject* parent = nullptr);
    ~MessageHistory() override;

    QString messagesFile() const;
    bool isLoaded() const { return m_loaded; }
    // "sending"/"receiving" messages of the last load that came back "failed".
    int endedTransfersAtLoad() const { return m_endedTransfers; }
    bool hasActiveFileTransfer() const;
    int writesDone() const;
    bool writesIdle() const;

    QCoro::Task<void> load() override;
    HistoryData& data() override { return m_data; }
    const HistoryData& data() const override { return m_data; }
    const MessageList* messagesFor(const QString& conversationId) const override;
    std::optional<TransferMessage> messageFor(const QString& conversationId, const QString& messageId) const override;
    void replaceMessage(const QString& conversationId, const QString& messageId,
                        const TransferMessage& message) override;
    void requestSave() override;
    QCoro::Task<bool> saveAndWait() override;
    QCoro::Task<bool> saveMessageAndWait(const QString& conversationId, const QString& messageId) override;
    void noteReceipt(const QString& conversationId, const QString& messageId, std::int64_t micros) override;
    void updateMessageStatus(const QString& conversationId, const QString& messageId, TransferStatus status,
                             std::optional<std::int64_t> transferredBytes = std::nullopt) override;
    void updateMessageProgress(const QString& conversationId, const QString& messageId, std::int64_t bytes,
                               TransferStatus status) override;
    void forgetProgress(const QString& conversationId) { m_throttle.forgetConversation(conversationId); }
    // Folds the journal and ends pending writes before the program goes.
    void finishWrites();
    QString journalFile() const { return m_journal.livePath(); }

    QString importedMarkerFile() const;
    QSet<QString> importedFiles() const;
    // The files of long texts the last load found named, once; none when that load could not read
    // everything (what it passed over may name files too).
    std::optional<QSet<QString>> takeKeptTextNames() { return std::exchange(m_keptTextNames, std::nullopt); }

signals:
    // Something a screen shows changed.
    void changed();
    // One message changed (status or announced progress).
    void messageChanged(const QString& conversationId, const QString& messageId);

private:
    qsizetype indexOf(const QString& conversationId, const QString& messageId) const;
    void rememberImported(const QStringList& files);
    void onWriteEnded();
    // Journals the message as it is now; a full save when the journal cannot take it.
    bool journal(const QString& conversationId, qsizetype index);
    bool queuesRecord(const TransferMessage& message) const;
    std::shared_ptr<QueuedJournalRecord> queueRecord(const TransferMessage& message);
    void writeBuiltRecords();
    void scheduleFold();
    // Moves a waiting fold back by the quiet delay, never past its latest time.
    void postponeFold();

    Options m_options;
    const Clock& m_clock;
    HistoryData m_data;
    ProgressThrottle m_throttle;
    SingleFileWriter* m_writer = nullptr;
    MessageJournal m_journal;
    std::deque<std::shared_ptr<QueuedJournalRecord>> m_queuedRecords;
    // Records still being built when a fold took its snapshot: that fold carries them.
    std::vector<std::shared_ptr<QueuedJournalRecord>> m_carriedRecords;
    QThreadPool* m_recordPool = nullptr;
    QTimer m_foldTimer;
    bool m_foldSealed = false; // the write in flight folds a sealed journal
    bool m_foldWaiting = false; // records wait for a fold
    std::int64_t m_foldDueBy = 0; // steady ms: the latest time of the waiting fold
    bool m_loaded = false;
    bool m_saveBeforeLoad = false;
    bool m_keepAside = false; // the file on disk could not be read whole
    bool m_asideInFlight = false;
    int m_endedTransfers = 0;
    std::optional<QSet<QString>> m_keptTextNames;
    AliveFlag m_alive;
};
