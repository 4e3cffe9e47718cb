/*
 * Keeps the records and the rows that pass the chip and the search. A change of records, chip,
 * search or language goes through prepare, which takes a numbered snapshot, then build, which
 * computes entries and rows from that snapshot alone, then apply, which installs them unless a
 * later number has been given out. Long lists are built on a worker, short ones at once. A change
 * to one record takes the shorter way of updateMessage, and is kept for replay when a build is
 * under way.
 */
#include "app/desktop/history/history_rows.h"

#include <QFutureWatcher>
#include <QtConcurrent>
#include <algorithm>
#include <utility>

HistoryRows::HistoryRows(Decor decor, QObject* parent) : QAbstractListModel(parent), m_decor(std::move(decor)) {}

int HistoryRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

// The pointer leads into m_entries, so it holds only until they are replaced. A row out of range,
// such as -1 from an invalid index, gives null.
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
    // The list sizes are compared first, so the loops below can use a's positions on b.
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

HistoryRows::BuildInput HistoryRows::prepare(Gather gather, bool keepSearchTexts) {
    BuildInput input;
    input.generation = ++m_generation;
    // A chip or search change while new records are on their way gathers them again, or they
    // would be dropped with the overtaken answer.
    input.gather = gather ? std::move(gather) : m_pendingGather;
    input.records = m_records;
    if (keepSearchTexts) {
        input.previous = m_entries;
    }
    // The names are fetched here so that build, which may run on a worker, need not call the
    // Decor.
    for (const TransferKind kind : kTransferKindValues) {
        input.kindNames.insert(static_cast<int>(kind), m_decor.kindName ? m_decor.kindName(kind) : QString());
    }
    input.filter = m_wantedFilter;
    input.query = m_wantedQuery;
    // The new snapshot holds every change made so far.
    m_changedSinceRequest.clear();
    return input;
}

// Works from the input alone and touches no member, so it can run on a worker. The gather function
// is called in here too, and must bear being run off the model's thread.
HistoryRows::Built HistoryRows::build(BuildInput input) {
    Built built;
    built.generation = input.generation;
    built.filter = input.filter;
    built.query = input.query;
    built.records = input.gather ? input.gather() : std::move(input.records);
    const QList<TransferMessage>& records = built.records;
    const QList<Entry>& previousEntries = input.previous;
    // Records keep their search text while its fields stay as they were; a changed or new one is
    // rebuilt. Records mostly keep their places, so the place is tried before the id.
    QHash<QString, int> previous;
    // Old A, B and new N, A, B: N misses its place, the hash is built and gives -1; A at 1 meets
    // B, and the hash gives 0. An unchanged order never builds the hash.
    const auto previousIndex = [&](const TransferMessage& message, qsizetype at) -> int {
        if (at < previousEntries.size() && previousEntries[at].message.id == message.id) {
            return static_cast<int>(at);
        }
        if (previous.isEmpty()) {
            previous.reserve(previousEntries.size());
            for (int i = 0; i < previousEntries.size(); ++i)
                previous.insert(previousEntries[i].message.id, i);
        }
        return previous.value(message.id, -1);
    };
    built.entries.reserve(records.size());
    built.indexById.reserve(records.size());
    for (qsizetype at = 0; at < records.size(); ++at) {
        const TransferMessage& message = records[at];
        const int found = previousEntries.isEmpty() ? -1 : previousIndex(message, at);
        if (found >= 0 && sameSearchFields(previousEntries[found].message, message)) {
            built.entries.append(Entry{message, previousEntries[found].haystack});
        } else {
            built.entries.append(Entry{
                message, HistoryFilter::searchText(message, input.kindNames.value(static_cast<int>(message.kind)))});
        }
        built.indexById.insert(message.id, static_cast<int>(at));
        // Positions are appended in rising order; the binary search over m_shown in updateMessage
        // depends on that.
        if (passes(built.entries.constLast(), input.filter, input.query)) {
            built.shown.append(static_cast<int>(at));
            built.shownIds.append(message.id);
        }
    }
    return built;
}

void HistoryRows::run(BuildInput input, qsizetype size) {
    if (size < m_workerFrom) {
        apply(build(std::move(input)));
        return;
    }
    // The watcher is a child: a model that goes away drops the answer with it.
    auto* watcher = new QFutureWatcher<Built>(this);
    // Connected before setFuture, so a quickly finished build is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher]() {
        Built built = watcher->result();
        watcher->deleteLater();
        apply(std::move(built));
    });
    watcher->setFuture(QtConcurrent::run([input = std::move(input)]() mutable { return build(std::move(input)); }));
}

void HistoryRows::apply(Built built) {
    if (built.generation != m_generation) {
        return; // a newer request is on its way
    }
    m_appliedGeneration = built.generation;
    m_pendingGather = {};
    m_records = std::move(built.records);
    m_entries = std::move(built.entries);
    m_indexById = std::move(built.indexById);
    m_filter = built.filter;
    m_query = built.query;
    applyShown(std::move(built.shown), std::move(built.shownIds));
    // Changes made in place while the snapshot was on the worker are newer than it.
    const QHash<QString, TransferMessage> changed = std::exchange(m_changedSinceRequest, {});
    bool moved = false;
    for (const TransferMessage& message : changed) {
        // updateMessage stands on the left of || so that it runs for each change, even once moved
        // is true.
        moved = !updateMessage(message) || moved;
    }
    emit recordsApplied(built.generation);
    // A record that entered or left the rows, or an id not among the records, asks for one more
    // pass. It starts from m_records, which already hold the replayed changes.
    if (moved) {
        run(prepare({}, true), m_entries.size());
    }
}

void HistoryRows::setRecords(QList<TransferMessage> records) {
    m_pendingGather = {}; // these replace whatever was on its way
    // prepare raises the number, so a build still on the worker is dropped when it ends.
    BuildInput input = prepare({}, true);
    input.records = std::move(records);
    apply(build(std::move(input))); // given here, so built here
}

// The number returned is the one recordsApplied carries for this request. With a sizeHint below
// m_workerFrom that signal comes before this returns. An overtaken request never sends its number;
// the later one sends a higher one.
std::uint64_t HistoryRows::requestRecords(Gather gather, qsizetype sizeHint) {
    m_pendingGather = gather;
    BuildInput input = prepare(std::move(gather), true);
    const std::uint64_t generation = input.generation;
    run(std::move(input), sizeHint);
    return generation;
}

// Returns false when the id is unknown or the record now enters or leaves the rows. In the second
// case the new content is stored already, but the rows stay as they were until a rebuild.
bool HistoryRows::updateMessage(const TransferMessage& message) {
    if (building()) {
        // Noted before the id is looked up, as the running build may bring a record these entries
        // do not have yet. A second change to the same id replaces the first.
        m_changedSinceRequest.insert(message.id, message);
    }
    const int at = m_indexById.value(message.id, -1);
    if (at < 0 || at >= m_entries.size()) {
        return false;
    }
    Entry& entry = m_entries[at];
    const bool wasShown = passes(entry);
    if (!sameSearchFields(entry.message, message)) {
        entry.haystack =
            HistoryFilter::searchText(message, m_decor.kindName ? m_decor.kindName(message.kind) : QString());
    }
    entry.message = message;
    m_records[at] = message;
    if (passes(entry) != wasShown) {
        return false;
    }
    // Turns the entry's position into its row: with m_shown 0, 3, 7, position 3 is row 1, while
    // position 4 finds 7, so it is hidden and signals nothing.
    const auto row = std::lower_bound(m_shown.cbegin(), m_shown.cend(), at);
    if (row != m_shown.cend() && *row == at) {
        const int index = static_cast<int>(row - m_shown.cbegin());
        emit dataChanged(this->index(index), this->index(index));
    }
    return true;
}

void HistoryRows::setFilter(DesktopHistoryFilter filter) {
    // Compared with the chip last asked for, not the applied one: going from A to B and back to A
    // before B is built starts a new build for A.
    if (filter == m_wantedFilter) {
        return;
    }
    m_wantedFilter = filter;
    run(prepare({}, true), m_entries.size());
}

void HistoryRows::setQuery(const QString& searchText) {
    const QString query = HistoryFilter::normalizedQuery(searchText);
    if (query == m_wantedQuery) {
        return;
    }
    m_wantedQuery = query;
    run(prepare({}, true), m_entries.size());
}

void HistoryRows::languageChanged() {
    // Without previous entries build can reuse no search text. The redraw below does not wait for
    // a worker, as the labels come from the Decor.
    run(prepare({}, false), m_entries.size());
    refreshRoles({});
}

void HistoryRows::refreshRoles(const QList<int>& roles) {
    if (!m_shown.isEmpty()) {
        emit dataChanged(index(0), index(static_cast<int>(m_shown.size()) - 1), roles);
    }
}

bool HistoryRows::passes(const Entry& entry, DesktopHistoryFilter filter, const QString& query) {
    if (!HistoryFilter::admits(filter, entry.message.kind)) {
        return false;
    }
    return query.isEmpty() || entry.haystack.contains(query);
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

void HistoryRows::applyShown(QList<int> shown, QStringList ids) {
    // The common cases change rows in place: the same rows (a status or progress step), new
    // records on top, or one record gone. Anything else redraws the list.
    const qsizetype oldSize = m_shownIds.size();
    const qsizetype newSize = ids.size();
    const int oldCount = static_cast<int>(oldSize);
    // Equal ids can still stand at other positions: a hidden record added on top turns m_shown
    // from 0, 1 into 1, 2. So the positions are replaced and the contents redrawn.
    if (ids == m_shownIds) {
        m_shown = std::move(shown);
        refreshRoles({});
        return;
    }
    // Old b, c and new a, b, c: the last two ids match, so one row is inserted at 0. From an empty
    // list every row counts as new.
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
        // Old a, b, c and new a, c stop at gone = 1, where c must match the old list from 2 on.
        // When the last row went, gone equals newSize and both ranges are empty.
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
