#include "state/transfers/outgoing_queue.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QTimer>
#include <QtConcurrent>
#include <exception>
#include <filesystem>

#include <qcoro/qcorofuture.h>

#include "localization/app_localizations.h"
#include "state/contacts/contact_book.h"
#include "state/files/managed_folders.h"
#include "state/history/message_history_port.h"
#include "state/transfers/received_files.h"
#include "state/transfers/transfer_context.h"
#include "state/transfers/transfer_seams.h"
#include "state/transfers/working_copies.h"

namespace {

// Moves (temporary selection) or copies a file onto the reserved, exclusively created target.
bool stageFile(const QString& source, const QString& target, bool temporary) {
    if (!temporary) {
        return ReceivedFiles::copyFileOnto(source, target);
    }
    const bool moved = ReceivedFiles::moveFileOnto(source, target);
    if (moved) {
        WorkingCopies::cleanupTemporarySelection(source); // the emptied selection folder goes too
    }
    return moved;
}

} // namespace

OutgoingQueue::OutgoingQueue(TransferContext& context) : m_context(context) {}

OutgoingQueue::~OutgoingQueue() = default;

QString OutgoingQueue::outgoingQueueDirectory() const {
    return QDir(m_context.dataFolder).filePath(QString::fromLatin1(WorkingCopies::kQueueFolderName));
}

QString OutgoingQueue::safeArchiveName(const QString& name) {
    QString safe = name;
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')}) {
        safe.replace(c, QLatin1Char('_'));
    }
    safe.remove(QChar(u'\0'));
    safe = safe.trimmed();
    if (safe.isEmpty() || safe == QStringLiteral(".") || safe == QStringLiteral("..")) {
        return QString::fromLatin1(kFallbackFolderName);
    }
    // Cut whole characters (a surrogate pair stays together) until the UTF-8 form fits.
    while (safe.toUtf8().size() > kMaxNameBytes) {
        qsizetype cut = safe.size() - 1;
        if (cut > 0 && safe.at(cut).isLowSurrogate() && safe.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        safe.truncate(cut);
    }
    return safe;
}

QCoro::Task<std::optional<SelectedTransferFile>> OutgoingQueue::stageOutgoingSelection(SelectedTransferFile selection) {
    if (WorkingCopies::isQueuedStagingPath(selection.path)) {
        co_return selection; // queued again: it keeps its staged copy
    }
    const QString folder = outgoingQueueDirectory();
    try {
        if (!QDir().mkpath(folder)) {
            throw std::runtime_error("cannot create the queue folder");
        }
        if (selection.isDirectory) {
            auto staging = m_context.folderTransfers->stageFolder(selection, folder);
            co_return co_await staging;
        }
        if (!QFileInfo(selection.path).isFile()) {
            co_return std::nullopt;
        }
        // The name is reserved by creating the file exclusively; the copy then fills it.
        auto reserved = ReceivedFiles::createUnique(folder, selection.name);
        if (!reserved) {
            throw std::runtime_error("cannot create the staged file");
        }
        const QString target = reserved->fileName();
        reserved->close();
        const QString source = selection.path;
        const bool temporary = WorkingCopies::isTemporarySelectionPath(source);
        QFuture<bool> copying =
            QtConcurrent::run([source, target, temporary]() { return stageFile(source, target, temporary); });
        const bool staged = co_await copying;
        if (!staged) {
            QFile::remove(target);
            throw std::runtime_error("cannot copy the file");
        }
        const qint64 length = QFileInfo(target).size();
        SelectedTransferFile result;
        result.path = target;
        result.name = selection.name;
        result.bytes = length < 1 ? selection.bytes : length;
        result.isDirectory = false;
        co_return result;
    } catch (const std::exception& error) {
        qDebug().noquote() << "Stage outgoing selection failed: " << error.what();
    }
    co_return std::nullopt;
}

QCoro::Task<bool> OutgoingQueue::queueOutgoingFile(QString contactId, SelectedTransferFile selection, TransferKind kind,
                                                   std::optional<QString> replaces) {
    const auto alive = m_alive.token();
    auto staging = stageOutgoingSelection(selection);
    const auto staged = co_await staging;
    if (!alive) {
        co_return false;
    }
    if (!staged) {
        co_return m_sender.addFailed&& m_sender.addFailed(contactId, selection, kind, replaces);
    }
    TransferMessage message;
    // An item queued again keeps its id: a peer that got it before the link broke keeps one copy.
    message.id = replaces.value_or(m_context.newLocalId());
    message.contactId = contactId;
    message.kind = kind;
    message.direction = TransferDirection::outgoing;
    message.timestamp = DateTime::nowLocal(*m_context.clock);
    message.status = TransferStatus::queued;
    message.fileName = staged->name;
    message.bytes = staged->bytes;
    message.localPath = staged->path;
    m_context.contacts->addConversationContact(contactId);
    m_context.appendMessage(contactId, message, replaces);
    auto saving = m_context.history->saveAndWait();
    co_await saving;
    if (!alive) {
        co_return true;
    }
    m_context.announce();
    // A link may have come up meanwhile; a drain already running picks the item up itself.
    if (m_context.isPeerLinked(contactId) && !m_draining.contains(contactId)) {
        drainQueuedTransfers(contactId);
    }
    co_return true;
}

QCoro::Task<bool> OutgoingQueue::cancelQueued(TransferMessage message) {
    const auto stored = m_context.messageOf(message.contactId, message.id);
    if (!stored || stored->direction != TransferDirection::outgoing || stored->status != TransferStatus::queued) {
        co_return false;
    }
    const auto alive = m_alive.token();
    // Cancelled first, so a drain that looks meanwhile never takes it.
    TransferMessageChanges changes;
    changes.status = TransferStatus::cancelled;
    changes.clearLocalPath = true;
    const TransferMessage queued = *stored;
    m_context.replaceMessage(queued.contactId, queued.id, queued.copyWith(changes));
    auto saving = m_context.history->saveAndWait();
    const bool saved = co_await saving;
    if (!alive) {
        co_return saved;
    }
    if (!saved) {
        // The disk still holds it queued and a restart would send it: it stays queued here too,
        // with its staged copy, to be cancelled again.
        qDebug().noquote() << "Cancel could not be stored: " << queued.id;
        const auto now = m_context.messageOf(queued.contactId, queued.id);
        if (now && now->status == TransferStatus::cancelled) {
            m_context.replaceMessage(queued.contactId, queued.id, queued);
        }
        m_context.announce();
        co_return false;
    }
    // Only once no saved record names it any more.
    if (queued.localPath && WorkingCopies::isQueuedStagingPath(*queued.localPath)) {
        auto removal = WorkingCopies::deleteLocalEntity(*m_context.folders, *queued.localPath);
        co_await removal;
        if (!alive) {
            co_return true;
        }
    }
    m_context.announce();
    co_return true;
}

bool OutgoingQueue::stillQueued(const QString& contactId, const std::optional<QString>& replaces) const {
    if (!replaces) {
        return true;
    }
    const auto stored = m_context.messageOf(contactId, *replaces);
    return stored && stored->status == TransferStatus::queued;
}

QCoro::Task<void> OutgoingQueue::drainQueuedTransfers(QString contactId) {
    if (!m_alive.alive() || contactId.isEmpty() || !m_sender.send) {
        co_return;
    }
    if (m_draining.contains(contactId)) {
        // The running drain may be giving up on the link that has just been replaced by this
        // one: it looks again when it ends.
        m_drainAgain.insert(contactId);
        co_return;
    }
    // Every packet of a linked peer starts a drain: without a queued item there is nothing to
    // link for, so no keepalive is spent on it.
    const auto queued = [this, &contactId]() {
        if (const auto known = m_context.hasQueuedMessages ? m_context.hasQueuedMessages(contactId) : std::nullopt) {
            return *known;
        }
        const auto* list = m_context.history->messagesFor(contactId);
        return list && std::any_of(list->cbegin(), list->cend(), [](const TransferMessage& m) {
                   return m.direction == TransferDirection::outgoing && m.status == TransferStatus::queued;
               });
    };
    if (!queued()) {
        co_return;
    }
    const auto alive = m_alive.token();
    m_draining.insert(contactId);
    m_drainAgain.remove(contactId);
    bool threw = false;
    try {
        while (alive) {
            auto connecting = m_context.ensureConnected(contactId);
            const bool linked = co_await connecting;
            if (!alive || !linked) {
                break;
            }
            const MessageList list = m_context.messagesOf(contactId);
            const auto next = std::find_if(list.cbegin(), list.cend(), [](const TransferMessage& m) {
                return m.direction == TransferDirection::outgoing && m.status == TransferStatus::queued;
            });
            if (next == list.cend()) {
                break;
            }
            const TransferMessage item = *next;
            if (!item.localPath || item.localPath->isEmpty()) {
                m_context.history->updateMessageStatus(contactId, item.id, TransferStatus::failed);
                continue;
            }
            const QFileInfo info(*item.localPath);
            if (info.isSymLink() || (!info.isFile() && !info.isDir())) {
                m_context.history->updateMessageStatus(contactId, item.id, TransferStatus::failed);
                continue;
            }
            const bool folder = info.isDir() || item.kind == TransferKind::folderZip;
            std::int64_t size = item.bytes.value_or(0);
            if (!folder && size <= 0) {
                size = info.size();
            }
            SelectedTransferFile selection;
            selection.path = *item.localPath;
            selection.name =
                item.fileName.value_or(AppLocalizations(AppLocalizations::localeForCode(m_context.languageCode()))
                                           ._t(folder ? u"folder" : u"file"));
            selection.bytes = size;
            selection.isDirectory = folder;
            // The queued message leaves the list in the step that records the new one. The staged
            // copy stays whatever the outcome: the new message names it, so a sent item can still be
            // opened or resent, and a chunked one resumed.
            auto sending = m_sender.send(contactId, selection, item.kind, item.id);
            co_await sending;
            if (!alive) {
                break;
            }
            // The link broke during the send: the item is queued again under its staged copy,
            // which stays for the next drain.
            const MessageList after = m_context.messagesOf(contactId);
            const bool requeued = std::any_of(after.cbegin(), after.cend(), [&](const TransferMessage& m) {
                return m.status == TransferStatus::queued && m.localPath == item.localPath;
            });
            if (requeued) {
                break;
            }
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << "Drain queued transfers failed: " << error.what();
        threw = true;
    }
    if (alive) {
        m_draining.remove(contactId);
        // From the event loop, so that drains never nest.
        if (m_drainAgain.remove(contactId) && !threw && m_context.isPeerLinked(contactId)) {
            QTimer::singleShot(0, [this, alive, contactId]() {
                if (alive) {
                    drainQueuedTransfers(contactId);
                }
            });
        }
    }
}
