#include "app/desktop/history/history_rows.h"

#include <algorithm>

HistoryRows::HistoryRows(Decor decor, QObject* parent) : QAbstractListModel(parent), m_decor(std::move(decor)) {}

int HistoryRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

const TransferMessage* HistoryRows::messageAt(int row) const {
    if (row < 0 || row >= m_shown.size()) {
        return nullptr;
    }
    return &m_entries[m_shown[row]].message;
}

QVariant HistoryRows::data(const QModelIndex& index, int role) const {
    const TransferMessage* message = messageAt(index.row());
    if (!message || !index.isValid()) {
        return {};
    }
    if (role == MessageIdRole) {
        return message->id;
    }
    return m_decor.value ? m_decor.value(*message, role) : QVariant();
}

QHash<int, QByteArray> HistoryRows::roleNames() const {
    return {
        {TitleRole, "title"},
        {KindLabelRole, "kindLabel"},
        {StatusTextRole, "statusText"},
        {StatusColorRole, "statusColor"},
        {TimeTextRole, "timeText"},
        {ClockTextRole, "clockText"},
        {SavedLineRole, "savedLine"},
        {CanOpenRole, "canOpen"},
        {CanDeleteRole, "canDelete"},
        {KindIconRole, "kindIcon"},
        {IsImageRole, "isImage"},
        {IsVideoRole, "isVideo"},
        {EndedBadlyRole, "endedBadly"},
        {OutgoingRole, "outgoing"},
        {PictureSourceRole, "pictureSource"},
        {AccessibleNameRole, "accessibleName"},
        {MessageIdRole, "messageId"},
    };
}

namespace {

// The fields the search text is made of; a progress step or a new path leaves them as they were.
bool sameSearchFields(const TransferMessage& a, const TransferMessage& b) {
    if (a.kind != b.kind || a.status != b.status || a.fileName != b.fileName || a.text != b.text ||
        a.contactId != b.contactId || a.attachments.size() != b.attachments.size() ||
        a.folderFiles.size() != b.folderFiles.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.attachments.size(); ++i) {
        if (a.attachments[i].name != b.attachments[i].name)
            return false;
    }
    for (qsizetype i = 0; i < a.folderFiles.size(); ++i) {
        if (a.folderFiles[i].relativePath != b.folderFiles[i].relativePath)
            return false;
    }
    return true;
}

} // namespace

void HistoryRows::setRecords(QList<TransferMessage> records) {
    // Records keep their search text while its fields stay as they were; a changed or new one is
    // rebuilt. Records mostly keep their places, so the place is tried before the id.
    QHash<QString, int> previous;
    const auto previousIndex = [&](const TransferMessage& message, qsizetype at) -> int {
        if (at < m_entries.size() && m_entries[at].message.id == message.id) {
            return static_cast<int>(at);
        }
        if (previous.isEmpty()) {
            previous.reserve(m_entries.size());
            for (int i = 0; i < m_entries.size(); ++i)
                previous.insert(m_entries[i].message.id, i);
        }
        return previous.value(message.id, -1);
    };
    QList<Entry> entries;
    entries.reserve(records.size());
    for (qsizetype at = 0; at < records.size(); ++at) {
        const TransferMessage& message = records[at];
        const int found = previousIndex(message, at);
        if (found >= 0 && sameSearchFields(m_entries[found].message, message)) {
            entries.append(Entry{message, m_entries[found].haystack});
        } else {
            const QString kindName = m_decor.kindName ? m_decor.kindName(message.kind) : QString();
            entries.append(Entry{message, HistoryFilter::searchText(message, kindName)});
        }
    }
    m_records = std::move(records);
    m_entries = std::move(entries);
    applyShown();
}

void HistoryRows::setFilter(DesktopHistoryFilter filter) {
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    applyShown();
}

void HistoryRows::setQuery(const QString& searchText) {
    const QString query = HistoryFilter::normalizedQuery(searchText);
    if (query == m_query) {
        return;
    }
    m_query = query;
    applyShown();
}

void HistoryRows::languageChanged() {
    for (Entry& entry : m_entries) {
        const QString kindName = m_decor.kindName ? m_decor.kindName(entry.message.kind) : QString();
        entry.haystack = HistoryFilter::searchText(entry.message, kindName);
    }
    applyShown();
    refreshRoles({});
}

void HistoryRows::refreshRoles(const QList<int>& roles) {
    if (!m_shown.isEmpty()) {
        emit dataChanged(index(0), index(static_cast<int>(m_shown.size()) - 1), roles);
    }
}

bool HistoryRows::passes(const Entry& entry) const {
    if (!HistoryFilter::admits(m_filter, entry.message.kind)) {
        return false;
    }
    return m_query.isEmpty() || entry.haystack.contains(m_query);
}

QList<TransferMessage> HistoryRows::filteredItems() const {
    QList<TransferMessage> out;
    for (const Entry& entry : m_entries) {
        if (passes(entry)) {
            out.append(entry.message);
        }
    }
    return out;
}

void HistoryRows::applyShown() {
    QList<int> shown;
    QStringList ids;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (passes(m_entries[i])) {
            shown.append(i);
            ids.append(m_entries[i].message.id);
        }
    }
    // The common cases change rows in place: the same rows (a status or progress step), new
    // records on top, or one record gone. Anything else redraws the list.
    const qsizetype oldSize = m_shownIds.size();
    const qsizetype newSize = ids.size();
    const int oldCount = static_cast<int>(oldSize);
    if (ids == m_shownIds) {
        m_shown = std::move(shown);
        refreshRoles({});
        return;
    }
    if (newSize > oldSize && std::equal(m_shownIds.cbegin(), m_shownIds.cend(), ids.cbegin() + (newSize - oldSize))) {
        const int added = static_cast<int>(newSize - oldSize);
        beginInsertRows({}, 0, added - 1);
        m_shown = std::move(shown);
        m_shownIds = std::move(ids);
        endInsertRows();
        if (oldCount > 0) {
            emit dataChanged(index(added), index(added + oldCount - 1));
        }
        emit countChanged();
        return;
    }
    if (newSize == oldSize - 1) {
        qsizetype gone = 0;
        while (gone < newSize && ids[gone] == m_shownIds[gone]) {
            ++gone;
        }
        if (std::equal(ids.cbegin() + gone, ids.cend(), m_shownIds.cbegin() + gone + 1)) {
            beginRemoveRows({}, static_cast<int>(gone), static_cast<int>(gone));
            m_shown = std::move(shown);
            m_shownIds = std::move(ids);
            endRemoveRows();
            refreshRoles({});
            emit countChanged();
            return;
        }
    }
    beginResetModel();
    m_shown = std::move(shown);
    m_shownIds = std::move(ids);
    endResetModel();
    emit countChanged();
}
