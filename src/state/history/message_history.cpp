#include "state/history/message_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QIODevice>
#include <QThreadPool>
#include <algorithm>
#include <utility>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "state/changes/recent_message.h"
#include "state/identity/app_data_folder.h"
#include "utils/clock.h"
#include "utils/json_file.h"
#include "utils/single_file_writer.h"

namespace {

// Statuses after which the keep-awake request follows the transfers.
bool refreshesKeepAwake(TransferStatus status) {
    switch (status) {
    case TransferStatus::pending:
    case TransferStatus::cancelled:
    case TransferStatus::queued:
        return false;
    default:
        return true;
    }
}

// A stopped transfer is not revived by a late progress tick of a lost link.
bool progressMayChange(TransferStatus status) {
    switch (status) {
    case TransferStatus::failed:
    case TransferStatus::paused:
    case TransferStatus::cancelled:
    case TransferStatus::rejected:
        return false;
    default:
        return true;
    }
}

QString corruptFileName(std::int64_t wallMicros) {
    return QLatin1String(HistoryLoader::kMessagesFileName) + QStringLiteral(".corrupt-") + QString::number(wallMicros);
}

} // namespace

MessageHistory::MessageHistory(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_clock(m_options.clock ? *m_options.clock : Clock::system()),
      m_journal(m_options.dataFolder) {
    m_writer = new SingleFileWriter(
        messagesFile(),
        [this]() -> std::variant<SingleFileWriter::Contents, SingleFileWriter::Streamed> {
            AppDataFolder::ensure(m_options.dataFolder);
            m_foldTimer.stop();
            m_foldWaiting = false;
            // Everything journaled so far is in this snapshot; later records go to a new journal.
            m_foldSealed = m_journal.seal();
            // So are the records still being built: written after the fold they would bring back
            // a message deleted or changed since (the snapshot holds its current form).
            for (auto& record : m_queuedRecords) {
                m_carriedRecords.push_back(std::move(record));
            }
            m_queuedRecords.clear();
            std::optional<QString> sealed;
            if (m_foldSealed) {
                sealed = m_journal.sealedPath();
            }
            // The copy shares the lists' chunks; the worker only reads them, and a write here
            // meanwhile copies the one chunk it changes.
            HistoryData snapshot = m_data;
            const QStringList order = m_options.conversationOrder ? m_options.conversationOrder() : QStringList();
            std::optional<QString> aside;
            if (m_keepAside) {
                aside = QDir(m_options.dataFolder).filePath(corruptFileName(m_clock.wallMicros()));
                m_keepAside = false;
                m_asideInFlight = true;
            }
            // Written into the file piece by piece: the whole file is never held in memory.
            return SingleFileWriter::Streamed(
                [snapshot = std::move(snapshot), order, aside, sealed, path = messagesFile(),
                 peerId = m_options.localPeerId, starting = m_options.foldStarting](QIODevice& file) {
                    if (starting) {
                        starting();
                    }
                    if (aside && QFileInfo::exists(path) && !QFile::copy(path, *aside)) {
                        return false; // never replace what could not be kept
                    }
                    qint64 bytes = 0;
                    quint32 crc = 0;
                    const bool written = snapshot.writeBytes(
                        [&](QByteArrayView piece) {
                            bytes += piece.size();
                            crc = MessageJournal::crc32Of(crc, piece);
                            return file.write(piece.data(), piece.size()) == piece.size();
                        },
                        peerId, order);
                    if (!written) {
                        return false;
                    }
                    // Before the file replaces "messages.json": a load then finds the sealed
                    // records in it, or (the replace failing) replays them.
                    if (sealed) {
                        MessageJournal::markFolded(*sealed, bytes, crc);
                    }
                    return true;
                });
        },
        this);
    connect(m_writer, &SingleFileWriter::writeEnded, this, [this]() { onWriteEnded(); });
    m_foldTimer.setSingleShot(true);
    connect(&m_foldTimer, &QTimer::timeout, this, [this]() { m_writer->request(); });
}

MessageHistory::~MessageHistory() {
    m_alive.clear();
    // Saves waiting for queued records end (they see the history gone) rather than wait forever.
    for (const auto& record : m_queuedRecords) {
        record->settle(false);
    }
    for (const auto& record : m_carriedRecords) {
        record->settle(false);
    }
}

QString MessageHistory::messagesFile() const {
    return QDir(m_options.dataFolder).filePath(QLatin1String(HistoryLoader::kMessagesFileName));
}

QString MessageHistory::importedMarkerFile() const {
    return QDir(m_options.dataFolder).filePath(QLatin1String(kImportedMarkerFileName));
}

bool MessageHistory::writesIdle() const {
    return m_writer->idle() && m_queuedRecords.empty() && m_carriedRecords.empty();
}

int MessageHistory::writesDone() const {
    return m_writer->writesDone();
}

QSet<QString> MessageHistory::importedFiles() const {
    QSet<QString> out;
    const auto marker = readJsonFile(importedMarkerFile());
    if (!marker || !marker->is_object()) {
        return out;
    }
    const auto files = marker->find("importedFiles");
    if (files != marker->end() && files->is_array()) {
        for (const auto& file : *files) {
            if (file.is_string()) {
                out.insert(fromStd(file.get<std::string>()));
            }
        }
    }
    return out;
}

void MessageHistory::rememberImported(const QStringList& files) {
    if (files.isEmpty()) {
        return;
    }
    QSet<QString> all = importedFiles();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString& file : all) {
        list.push_back(toStd(file));
    }
    for (const QString& file : files) {
        if (!all.contains(file)) {
            list.push_back(toStd(file));
        }
    }
    nlohmann::ordered_json marker = nlohmann::ordered_json::object();
    marker["importedFiles"] = std::move(list);
    writeJsonFileAtomic(importedMarkerFile(), marker); // a few paths; a failure only means reading them again
}

void MessageHistory::onWriteEnded() {
    // The records the write carried are as durable as it is; a failure leaves them to a later
    // whole save (their waiters try one).
    const auto carried = std::exchange(m_carriedRecords, {});
    for (const auto& record : carried) {
        record->settle(m_writer->lastWriteOk());
    }
    if (m_foldSealed) {
        m_foldSealed = false;
        if (m_writer->lastWriteOk()) {
            m_journal.dropSealed(); // its records are in the file now
        }
    }
    if (m_asideInFlight) {
        m_asideInFlight = false;
        if (!m_writer->lastWriteOk()) {
            m_keepAside = true; // the damaged file is still there; keep it before the next try
        }
    }
}

QCoro::Task<void> MessageHistory::load() {
    const auto alive = m_alive.token();
    HistoryLoader::Inputs inputs{m_options.dataFolder,  m_options.legacyFolders, m_options.sharedWorkspace,
                                 m_options.localPeerId, importedFiles(),         &m_clock};
    AppDataFolder::ensure(m_options.dataFolder);
    // Named: a capturing temporary inside a co_await expression is destroyed twice by this compiler.
    auto loading = QtConcurrent::run([inputs = std::move(inputs)]() { return HistoryLoader::load(inputs); });
    HistoryLoader::Result result = co_await loading;
    if (!alive) {
        co_return;
    }
    // Whatever was added before the load (nothing, normally) stays after the loaded messages.
    HistoryData early = std::move(m_data);
    m_data = std::move(result.data);
    for (const QString& id : early.messages.keys()) {
        m_data.messages[id].append(*early.messages.find(id));
    }
    m_data.receipts.merge(early.receipts);
    m_endedTransfers = result.endedTransfers;
    m_keepAside = result.ownFileExists && result.ownDamaged;
    if (!result.ownDamaged && result.journal.unreadable == 0) {
        m_keptTextNames = std::move(result.keptTextNames);
    }
    m_loaded = true;
    if (result.journal.sealedFolded) {
        m_journal.dropSealed(); // already in the file: never replayed over a later one
    }
    if (m_data.messages.isEmpty()) {
        if (m_saveBeforeLoad) {
            requestSave();
        }
        co_return;
    }
    const bool merged =
        m_options.mergeDuplicateConversationIdentities && m_options.mergeDuplicateConversationIdentities();
    const bool needSave = !result.ownLoaded || result.legacyAdded || merged || result.ownDamaged ||
                          result.endedTransfers > 0 || !result.legacyFilesRead.isEmpty() || !result.ownFileExists ||
                          result.journal.records > 0 || result.journal.unreadable > 0 || m_saveBeforeLoad;
    if (needSave) {
        const bool saved = co_await saveAndWait();
        if (!alive) {
            co_return;
        }
        if (saved) {
            rememberImported(result.legacyFilesRead);
        }
    }
    emit changed();
    if (m_options.repairStaleLocalPaths) {
        [](MessageHistory* self, AliveFlag::Token token) -> QCoro::Task<void> {
            const bool repaired = co_await self->m_options.repairStaleLocalPaths();
            if (!token) {
                co_return;
            }
            if (repaired) {
                co_await self->saveAndWait();
                if (!token) {
                    co_return;
                }
            }
            emit self->changed();
        }(this, m_alive.token());
    }
}

const MessageList* MessageHistory::messagesFor(const QString& conversationId) const {
    return m_data.messages.find(conversationId);
}

// From the newest end: what is looked up is nearly always recent (the newest of two of an id).
qsizetype MessageHistory::indexOf(const QString& conversationId, const QString& messageId) const {
    return recentIndexOf(messagesFor(conversationId), messageId);
}

std::optional<TransferMessage> MessageHistory::messageFor(const QString& conversationId,
                                                          const QString& messageId) const {
    const qsizetype index = indexOf(conversationId, messageId);
    if (index < 0) {
        return std::nullopt;
    }
    TransferMessage message = messagesFor(conversationId)->at(index);
    message.contactId = conversationId; // a moved list's messages take its id a few at a time
    return message;
}

void MessageHistory::replaceMessage(const QString& conversationId, const QString& messageId,
                                    const TransferMessage& message) {
    const qsizetype index = indexOf(conversationId, messageId);
    if (index < 0) {
        return;
    }
    auto& list = *m_data.messages.find(conversationId);
    const TransferMessage old = list.at(index);
    list[index] = message;
    if (m_options.logTransferAnalytics) {
        m_options.logTransferAnalytics(old, message.status);
    }
}

void MessageHistory::requestSave() {
    if (!m_loaded) {
        m_saveBeforeLoad = true; // a save now would write a history without the stored messages
        return;
    }
    m_writer->request();
}

QCoro::Task<bool> MessageHistory::saveAndWait() {
    if (!m_loaded) {
        m_saveBeforeLoad = true;
        co_return false;
    }
    co_return co_await m_writer->requestAndWait();
}

QCoro::Task<bool> MessageHistory::saveMessageAndWait(const QString& conversationId, const QString& messageId) {
    if (!m_loaded) {
        m_saveBeforeLoad = true;
        co_return false;
    }
    const qsizetype index = indexOf(conversationId, messageId);
    const TransferMessage* message = index >= 0 ? &messagesFor(conversationId)->at(index) : nullptr;
    if (message != nullptr && queuesRecord(*message)) {
        const auto alive = m_alive.token();
        const std::shared_ptr<QueuedJournalRecord> record = queueRecord(*message);
        while (!record->written) {
            co_await qCoro(record.get(), &QueuedJournalRecord::settled);
        }
        if (!alive) {
            co_return false;
        }
        if (*record->written) {
            co_return true;
        }
    } else if (message != nullptr && journal(conversationId, index)) {
        co_return true;
    }
    co_return co_await m_writer->requestAndWait();
}

bool MessageHistory::journal(const QString& conversationId, qsizetype index) {
    if (!m_loaded) {
        m_saveBeforeLoad = true;
        return false;
    }
    if (messagesFor(conversationId)->at(index).contactId != conversationId) {
        (*m_data.messages.find(conversationId))[index].contactId = conversationId; // its record names its list
    }
    const TransferMessage& message = messagesFor(conversationId)->at(index);
    if (queuesRecord(message)) {
        queueRecord(message); // a failure to write it asks for a whole save then
        return true;
    }
    if (!m_journal.append(message)) {
        m_writer->request(); // the whole file then carries it
        return false;
    }
    scheduleFold();
    return true;
}

bool MessageHistory::queuesRecord(const TransferMessage& message) const {
    return !m_queuedRecords.empty() || MessageJournal::recordWeight(message) >= kOffLoopRecordWeight;
}

std::shared_ptr<QueuedJournalRecord> MessageHistory::queueRecord(const TransferMessage& message) {
    auto record = std::make_shared<QueuedJournalRecord>();
    m_queuedRecords.push_back(record);
    if (MessageJournal::recordWeight(message) < kOffLoopRecordWeight) {
        record->line = MessageJournal::recordLine(message);
        record->built = true;
        return record;
    }
    if (m_recordPool == nullptr) {
        m_recordPool = new QThreadPool(this);
        m_recordPool->setMaxThreadCount(1); // one heavy line in memory at a time
        m_recordPool->setExpiryTimeout(5000);
    }
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    const std::weak_ptr<QueuedJournalRecord> weak = record;
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher, weak] {
        watcher->deleteLater();
        // Gone, or settled, when a whole save already carried it.
        if (const auto built = weak.lock(); built && !built->written) {
            if (std::find(m_carriedRecords.cbegin(), m_carriedRecords.cend(), built) != m_carriedRecords.cend()) {
                return; // a fold carries it: never appended after that fold
            }
            built->line = watcher->future().takeResult();
            built->built = true;
            writeBuiltRecords();
        }
    });
    // The copy shares the message's texts; the worker only reads them.
    watcher->setFuture(QtConcurrent::run(m_recordPool, [message] { return MessageJournal::recordLine(message); }));
    return record;
}

void MessageHistory::writeBuiltRecords() {
    std::vector<std::shared_ptr<QueuedJournalRecord>> written;
    bool failed = false;
    while (!m_queuedRecords.empty() && m_queuedRecords.front()->built) {
        written.push_back(std::move(m_queuedRecords.front()));
        m_queuedRecords.pop_front();
        const bool ok = m_journal.appendLine(written.back()->line);
        written.back()->written = ok;
        failed = failed || !ok;
    }
    if (written.empty()) {
        return;
    }
    if (failed) {
        m_writer->request(); // the whole file then carries what the journal could not take
    } else {
        scheduleFold();
    }
    for (const auto& record : written) {
        record->settle(*record->written);
    }
}

void MessageHistory::scheduleFold() {
    if (m_journal.liveBytes() >= kFoldJournalBytes) {
        m_writer->request();
        return;
    }
    if (!m_foldWaiting) {
        m_foldWaiting = true;
        m_foldDueBy = m_clock.steadyMillis() + m_options.foldLatestMs;
    }
    postponeFold();
}

void MessageHistory::postponeFold() {
    const std::int64_t left = m_foldDueBy - m_clock.steadyMillis();
    if (left <= 0) {
        m_foldTimer.stop();
        m_writer->request();
        return;
    }
    m_foldTimer.start(static_cast<int>(std::min<std::int64_t>(m_options.foldDelayMs, left)));
}

void MessageHistory::noteReceipt(const QString& conversationId, const QString& messageId, std::int64_t micros) {
    // The table holds only what may still be recalled, so the file never carries old times.
    m_data.receipts.dropExpired(micros);
    if (!m_data.receipts.note(conversationId, messageId, micros)) {
        return;
    }
    if (!m_loaded) {
        m_saveBeforeLoad = true; // the load keeps it beside the loaded times
        return;
    }
    if (!m_journal.appendLine(MessageJournal::receiptLine(conversationId, messageId, micros))) {
        m_writer->request(); // the whole file then carries it
        return;
    }
    scheduleFold();
}

void MessageHistory::updateMessageStatus(const QString& conversationId, const QString& messageId, TransferStatus status,
                                         std::optional<std::int64_t> transferredBytes) {
    const qsizetype index = indexOf(conversationId, messageId);
    if (index < 0) {
        return;
    }
    auto& list = *m_data.messages.find(conversationId);
    const TransferMessage old = list.at(index);
    TransferMessageChanges changes;
    changes.status = status;
    changes.transferredBytes = transferredBytes;
    list[index] = old.copyWith(changes);
    if (m_options.logTransferAnalytics) {
        m_options.logTransferAnalytics(old, status);
    }
    journal(conversationId, index);
    emit messageChanged(conversationId, messageId);
    emit changed();
    if (refreshesKeepAwake(status) && m_options.syncKeepScreenOn) {
        m_options.syncKeepScreenOn();
    }
}

void MessageHistory::updateMessageProgress(const QString& conversationId, const QString& messageId, std::int64_t bytes,
                                           TransferStatus status) {
    const qsizetype index = indexOf(conversationId, messageId);
    if (index < 0) {
        return;
    }
    auto& list = *m_data.messages.find(conversationId);
    const TransferMessage current = list.at(index);
    if (!progressMayChange(current.status)) {
        return;
    }
    const bool statusChanged = current.status != status;
    const std::int64_t total = current.bytes.value_or(0);
    TransferMessageChanges changes;
    changes.status = status;
    changes.transferredBytes = bytes;
    list[index] = current.copyWith(changes);
    if (m_foldWaiting) {
        postponeFold(); // a transfer is running: its status records are folded once it is quiet
    }
    if (m_throttle.announce(ProgressThrottle::transferKey(conversationId, messageId), statusChanged, bytes, total,
                            m_clock.wallMicros())) {
        emit messageChanged(conversationId, messageId);
        emit changed();
    }
}

bool MessageHistory::hasActiveFileTransfer() const {
    for (const QString& id : m_data.messages.keys()) {
        for (const auto& message : *m_data.messages.find(id)) {
            if (message.status == TransferStatus::sending || message.status == TransferStatus::receiving) {
                return true;
            }
        }
    }
    return false;
}

void MessageHistory::finishWrites() {
    m_foldTimer.stop();
    m_foldWaiting = false;
    if (m_loaded && (m_journal.liveBytes() > 0 || !m_queuedRecords.empty() ||
                     QFileInfo::exists(m_journal.livePath()) || QFileInfo::exists(m_journal.sealedPath()))) {
        m_writer->requestBlocking();
    } else {
        m_writer->finishBlocking();
    }
    // The whole file carries the records still queued.
    const auto queued = std::exchange(m_queuedRecords, {});
    for (const auto& record : queued) {
        record->settle(m_writer->lastWriteOk());
    }
    const auto carried = std::exchange(m_carriedRecords, {});
    for (const auto& record : carried) {
        record->settle(m_writer->lastWriteOk());
    }
    m_journal.close();
}
