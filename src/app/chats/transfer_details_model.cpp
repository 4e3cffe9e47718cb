/*
 * Feeds the details sheet of a transfer message. After attach has subscribed to the state, refresh
 * copies the message with the current ids out of the history, and the getters derive their texts
 * from that copy. A folder's files go on to TransferDetailsFiles, a list model of its own, while
 * the single getters describe the message as one file. Statuses are mapped to text keys first and
 * to words last, so a change of language needs no new lookup.
 */
#include "app/chats/transfer_details_model.h"

#include <QTimer>

#include "app/chats/chat_parts.h"
#include "app/localization/app_texts.h"
#include "app/views/bounded_text.h"
#include "app/views/on_state_changes.h"
#include "state/app_state.h"
#include "state/history/message_history.h"
#include "app/shared_format.h"

namespace {

// Units are binary: 1 KB is 1024 bytes here.
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * 1024;

} // namespace

// Rows are matched by relative path, so a file with a new status keeps its row, while a changed
// path counts as another row.
void TransferDetailsFiles::setFiles(const QList<TransferFileRecord>& files) {
    syncRows(m_files, files, [](const TransferFileRecord& file) { return file.relativePath; });
}

// Rows store the status and not its label, so only the label role has to be read again. An empty
// list is skipped because index(0) to index(-1) is no valid range.
void TransferDetailsFiles::languageChanged() {
    if (!m_files.isEmpty()) {
        emit dataChanged(index(0), index(count() - 1), {StatusLabelRole});
    }
}

QHash<int, QByteArray> TransferDetailsFiles::roleNames() const {
    return {{PathRole, "relativePath"},
            {SizeTextRole, "sizeText"},
            {StatusRole, "status"},
            {StatusLabelRole, "statusLabel"}};
}

QVariant TransferDetailsFiles::data(const QModelIndex& index, int role) const {
    // An invalid index or a row past the end answers an empty QVariant instead of reaching into
    // the list.
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    const TransferFileRecord& file = m_files[index.row()];
    switch (role) {
    case PathRole:
        return file.relativePath;
    case SizeTextRole:
        return SharedFormat::formatBytes(file.bytes);
    case StatusRole:
        return transferFileStatusName(file.status);
    case StatusLabelRole: {
        const QString key = TransferDetailsModel::fileStatusKey(file.status);
        return m_texts ? m_texts->t(key) : key;
    }
    default:
        return {};
    }
}

TransferDetailsModel::TransferDetailsModel(QObject* parent)
    : QObject(parent), m_files(new TransferDetailsFiles(this)) {}

TransferDetailsModel::~TransferDetailsModel() = default;

void TransferDetailsModel::componentComplete() {
    // Parts handed to attach before completion are kept; chatPartsOf is asked only when there is
    // no state yet.
    if (m_parts.state) {
        return;
    }
    if (const std::optional<DesktopPageContext::Parts> parts = chatPartsOf(this, "TransferDetailsModel")) {
        attach(*parts);
    }
}

void TransferDetailsModel::attach(const DesktopPageContext::Parts& parts) {
    m_parts = parts;
    // The rows get the texts before the first refresh fills them, so their labels are ready when a
    // view reads them.
    m_files->setTexts(m_parts.texts);
    if (!m_parts.state) {
        return;
    }
    onStateChanges(*m_parts.state, this,
                   StateChange::messages | StateChange::progress | StateChange::files | StateChange::settings,
                   [this]() { m_nextRefresh.request(); });
    if (m_parts.texts) {
        connect(m_parts.texts, &AppTexts::languageChanged, this, [this]() {
            m_files->languageChanged();
            emit changed();
        });
    }
    // Ids set before this point met no state and loaded nothing, so their first lookup happens
    // here.
    refresh();
}

void TransferDetailsModel::setContactId(const QString& id) {
    if (id != m_contactId) {
        m_contactId = id;
        emit targetChanged();
        refresh();
    }
}

void TransferDetailsModel::setMessageId(const QString& id) {
    if (id != m_messageId) {
        m_messageId = id;
        emit targetChanged();
        refresh();
    }
}

void TransferDetailsModel::refresh() {
    AppState* state = m_parts.state;
    if (!state || state->isDisposed() || m_messageId.isEmpty()) {
        return;
    }
    // Remembered before the lookup overwrites m_message: closed marks the step from found to gone,
    // so a message that was not there before does not close the sheet.
    const bool wasFound = m_message.has_value();
    m_message = state->history().messageFor(m_contactId, m_messageId);
    m_diagnostics = state->transferDiagnosticsEnabled();
    // A message that is gone yields an empty list, which clears the rows.
    m_files->setFiles(m_message ? m_message->folderFiles : QList<TransferFileRecord>());
    emit changed();
    if (wasFound && !m_message) {
        emit closed();
    }
}

QString TransferDetailsModel::t(const QString& key) const {
    // Without texts the key itself stands in for the words.
    return m_parts.texts ? m_parts.texts->t(key) : key;
}

QString TransferDetailsModel::fileName() const {
    // A missing name becomes an empty string, which subtitle and singleTitle replace with a label
    // of their own.
    return m_message ? BoundedText::cut(m_message->fileName.value_or(QString()), BoundedText::kLineChars) : QString();
}

QString TransferDetailsModel::subtitle() const {
    const QString name = fileName();
    return name.isEmpty() ? t(QStringLiteral("transferDetails")) : name;
}

// A folder's counts come from its file records. Otherwise the message is one file: received gives
// 1, 0, 1 and cancelled gives 0, 1, 1, while paused or queued stays at 0, 0, 1.
TransferDetailsModel::Counts TransferDetailsModel::countsFor(const TransferMessage& message) {
    if (!message.folderFiles.isEmpty()) {
        return {message.completedFileCount(), message.failedFileCount(), static_cast<int>(message.folderFiles.size())};
    }
    Counts counts{0, 0, 1};
    switch (message.status) {
    case TransferStatus::sent:
    case TransferStatus::received:
        counts.completed = 1;
        break;
    case TransferStatus::failed:
    case TransferStatus::rejected:
    case TransferStatus::cancelled:
        counts.failed = 1;
        break;
    default:
        break;
    }
    return counts;
}

QString TransferDetailsModel::summary() const {
    if (!m_message || !m_parts.texts) {
        return {};
    }
    const Counts counts = countsFor(*m_message);
    return m_parts.texts->transferFileSummary(counts.completed, counts.failed, counts.total);
}

QString TransferDetailsModel::singleTitle() const {
    const QString name = fileName();
    return name.isEmpty() ? t(QStringLiteral("unnamed")) : name;
}

// 1536 bytes give 1.5 KB and 1572864 give 1.5 MB. The unit is chosen before rounding, so 1048575
// bytes stay in KB although they round to 1024.0.
QString TransferDetailsModel::singleSizeText(std::int64_t bytes) {
    if (bytes < kMiB) {
        return SharedFormat::oneDecimal(static_cast<double>(bytes) / kKiB) + QStringLiteral(" KB");
    }
    return SharedFormat::oneDecimal(static_cast<double>(bytes) / kMiB) + QStringLiteral(" MB");
}

QString TransferDetailsModel::singleSizeText() const {
    return m_message && m_message->bytes ? singleSizeText(*m_message->bytes) : QString();
}

// A rejected transfer shares the error label with a failed one; a cancelled one has its own label,
// although countsFor counts it as failed.
QString TransferDetailsModel::singleStatusKey(TransferStatus status) {
    switch (status) {
    case TransferStatus::sent:
    case TransferStatus::received:
        return QStringLiteral("fileStatusCompleted");
    case TransferStatus::failed:
    case TransferStatus::rejected:
        return QStringLiteral("fileStatusError");
    case TransferStatus::cancelled:
        return QStringLiteral("cancelled");
    case TransferStatus::sending:
    case TransferStatus::receiving:
        return QStringLiteral("fileStatusTransferring");
    case TransferStatus::paused:
        return QStringLiteral("paused");
    case TransferStatus::pending:
        return QStringLiteral("fileStatusPending");
    case TransferStatus::queued:
        return QStringLiteral("queued");
    }
    // A status without a case ends here with an empty key. The switch has no default, so compilers
    // can warn about a missing case.
    return {};
}

QString TransferDetailsModel::singleStatusLabel() const {
    return m_message ? t(singleStatusKey(m_message->status)) : QString();
}

QString TransferDetailsModel::fileStatusKey(TransferFileStatus status) {
    switch (status) {
    case TransferFileStatus::pending:
        return QStringLiteral("fileStatusPending");
    case TransferFileStatus::transferring:
        return QStringLiteral("fileStatusTransferring");
    case TransferFileStatus::completed:
        return QStringLiteral("fileStatusCompleted");
    case TransferFileStatus::failed:
        return QStringLiteral("fileStatusError");
    case TransferFileStatus::cancelled:
        return QStringLiteral("fileStatusCancelled");
    }
    return {};
}
