/*
 * Turns a list of transfer records into the rows a view shows: it filters them, gives each a
 * section and tells views the smallest change it recognises. A new set of records, chip, query or
 * language goes through prepare, which snapshots the model under a new generation, then build,
 * then apply, which installs the answer only if no later prepare has run. build is static and
 * works on its input alone, so run can hand it to a worker, while apply and the signals stay on
 * the model's thread. updateMessage bypasses this for one record and returns false when a rebuild
 * is needed.
 */
#include "app/history/history_rows.h"

#include <QFutureWatcher>
#include <QtConcurrent>
#include <algorithm>
#include <utility>

#include "app/history/history_row_texts.h"

HistoryRows::HistoryRows(Decor decor, QObject* parent) : QAbstractListModel(parent), m_decor(std::move(decor)) {}

int HistoryRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

// The pointer leads into m_entries: use it before the next apply or updateMessage, as the first
// replaces the list and the second may make it copy itself while a build's snapshot shares it.
const TransferMessage* HistoryRows::messageAt(int row) const {
    if (row < 0 || row >= m_shown.size()) {
        return nullptr;
    }
    return &m_entries[m_shown[row]].message;
}

// Finds hidden records too, since the index covers the entries and not just the shown rows. The
// pointer lasts no longer than one from messageAt.
const TransferMessage* HistoryRows::messageById(const QString& id) const {
    const int at = m_indexById.value(id, -1);
    return at >= 0 && at < m_entries.size() ? &m_entries[at].message : nullptr;
}

QVariant HistoryRows::data(const QModelIndex& index, int role) const {
    const TransferMessage* message = messageAt(index.row());
    if (!message || !index.isValid()) {
        return {};
    }
    switch (role) {
    case MessageIdRole:
        return message->id;
    case ContactIdRole:
        return message->contactId;
    case HasFolderFilesRole:
        return !message->folderFiles.isEmpty();
    case KindIconRole:
        return HistoryRowTexts::kindIcon(message->kind);
    case IsImageRole:
        return message->kind == TransferKind::image;
    case IsVideoRole:
        return message->kind == TransferKind::video;
    case EndedBadlyRole:
        return HistoryRowTexts::endedBadly(message->status);
    case OutgoingRole:
        return message->direction == TransferDirection::outgoing;
    case SectionRole:
        // The number was fixed when the rows were built; asking m_sectionOf here could give
        // another answer than the one the rows were grouped by.
        return m_decor.sectionName ? m_decor.sectionName(sectionAt(index.row())) : QString();
    default:
        return m_decor.value ? m_decor.value(*message, role) : QVariant();
    }
}

QVariantMap HistoryRows::rowMap(int row) const {
    QVariantMap out;
    // A row out of range gives an invalid index, so the map still has every role name, each with
    // an invalid value.
    const QModelIndex at = index(row);
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        out.insert(QString::fromLatin1(it.value()), data(at, it.key()));
    }
    return out;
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
        {SubtitleRole, "subtitle"},
        {DetailRole, "detail"},
        {TintRole, "tint"},
        {HasFolderFilesRole, "hasFolderFiles"},
        {ContactIdRole, "contactId"},
        {SectionRole, "section"},
    };
}

namespace {

// The fields the search text is made of; a progress step or a new path leaves them as they were.
bool sameSearchFields(const TransferMessage& a, const TransferMessage& b) {
    // Whatever a search text reads must be compared here, or build and updateMessage keep a stale
    // haystack after it changes. The list sizes come first because the loops below index both
    // lists with one counter.
    if (a.kind != b.kind || a.status != b.status || a.fileName != b.fileName || a.text != b.text ||
        a.bytes != b.bytes || a.contactId != b.contactId || a.attachments.size() != b.attachments.size() ||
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
    // Raising the number is what overtakes an answer still on a worker: apply compares against it,
    // and building() stays true until this generation is applied.
    input.generation = ++m_generation;
    // A chip or search change while new records are on their way gathers them again, or they
    // would be dropped with the overtaken answer.
    input.gather = gather ? std::move(gather) : m_pendingGather;
    input.records = m_records;
    // Without the previous entries build finds nothing to reuse and makes every search text anew.
    // With them, the copy shares the list's data until one side writes.
    if (keepSearchTexts) {
        input.previous = m_entries;
    }
    // The names are looked up here so that build, which may run on a worker, never calls
    // m_decor.kindName.
    for (const TransferKind kind : kTransferKindValues) {
        input.kindNames.insert(static_cast<int>(kind), m_decor.kindName ? m_decor.kindName(kind) : QString());
    }
    input.searchText = m_decor.searchText;
    input.sectionOf = m_sectionOf;
    input.filter = m_wantedFilter;
    input.query = m_wantedQuery;
    // The new snapshot holds every change made so far.
    m_changedSinceRequest.clear();
    return input;
}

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
    const auto previousIndex = [&](const TransferMessage& message, qsizetype at) -> int {
        if (at < previousEntries.size() && previousEntries[at].message.id == message.id) {
            return static_cast<int>(at);
        }
        // The hash is filled once, at the first record that isn't in its old place. With old ids
        // a, b and new ids n, a, b, the miss of n at 0 fills it, then a finds 0 and b finds 1.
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
            const QString kindName = input.kindNames.value(static_cast<int>(message.kind));
            built.entries.append(Entry{message, input.searchText ? input.searchText(message, kindName)
                                                                 : HistoryFilter::searchText(message, kindName)});
        }
        // Positions go in rising order, which keeps shown sorted for the binary search in
        // updateMessage. If an id occurs twice, the index keeps the later position.
        built.indexById.insert(message.id, static_cast<int>(at));
        if (passes(built.entries.constLast(), input.filter, input.query)) {
            built.shown.append(static_cast<int>(at));
            built.shownIds.append(message.id);
            built.sections.append(input.sectionOf ? input.sectionOf(message) : 0);
        }
    }
    return built;
}

void HistoryRows::run(BuildInput input, qsizetype size) {
    // With the default limit, 1999 records are built and shown before this returns and 2000 go to
    // a worker, so callers must cope with signals both during the call and after it.
    if (size < m_workerFrom) {
        apply(build(std::move(input)));
        return;
    }
    // The watcher is a child: a model that goes away drops the answer with it.
    auto* watcher = new QFutureWatcher<Built>(this);
    // Connected before setFuture, so that a build that ends at once is still noticed. The slot
    // runs on the model's thread, where rows may be changed.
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
    // Marked as applied first: updateMessage below would otherwise find building() true and store
    // the changes again for a later answer.
    m_appliedGeneration = built.generation;
    m_pendingGather = {};
    m_records = std::move(built.records);
    m_entries = std::move(built.entries);
    m_indexById = std::move(built.indexById);
    // passes(entry) judges by these two, so they change together with the rows and not when a chip
    // or search is asked for.
    m_filter = built.filter;
    m_query = built.query;
    applyShown(std::move(built.shown), std::move(built.shownIds), std::move(built.sections));
    // Changes made in place while the snapshot was on the worker are newer than it.
    const QHash<QString, TransferMessage> changed = std::exchange(m_changedSinceRequest, {});
    bool moved = false;
    for (const TransferMessage& message : changed) {
        // updateMessage stands first so that it runs for each change; with moved in front, ||
        // would skip the rest after the first false. A changed record that the answer lacks counts
        // as moved too.
        moved = !updateMessage(message) || moved;
    }
    emit recordsApplied(built.generation);
    if (moved) {
        run(prepare({}, true), m_entries.size());
    }
}

void HistoryRows::setRecords(QList<TransferMessage> records) {
    m_pendingGather = {}; // these replace whatever was on its way
    BuildInput input = prepare({}, true);
    // Set after prepare, which fills in the current records. The pending gather had to be cleared
    // before it, or prepare would pass it on and build would prefer it to this list.
    input.records = std::move(records);
    apply(build(std::move(input))); // given here, so built here
}

std::uint64_t HistoryRows::requestRecords(Gather gather, qsizetype sizeHint) {
    m_pendingGather = gather;
    BuildInput input = prepare(std::move(gather), true);
    // Read before input is moved away. Below the worker size run applies the answer at once, so
    // recordsApplied is emitted before the caller has this number.
    const std::uint64_t generation = input.generation;
    run(std::move(input), sizeHint);
    return generation;
}

bool HistoryRows::updateMessage(const TransferMessage& message) {
    // Stored even when the id is unknown here, as the answer on its way may contain the record.
    if (building()) {
        m_changedSinceRequest.insert(message.id, message);
    }
    const int at = m_indexById.value(message.id, -1);
    if (at < 0 || at >= m_entries.size()) {
        return false;
    }
    Entry& entry = m_entries[at];
    const bool wasShown = passes(entry);
    if (!sameSearchFields(entry.message, message)) {
        entry.haystack = searchTextOf(message);
    }
    // Entry and record are both written before the returns of false below, so the rebuild that
    // follows takes the new state from its snapshot.
    entry.message = message;
    m_records[at] = message;
    if (passes(entry) != wasShown) {
        return false;
    }
    // With m_shown 0, 2, 5, entry 2 is found at row 1, while 3 lands on 5, doesn't match and is a
    // hidden record: nothing to redraw, and still true.
    const auto row = std::lower_bound(m_shown.cbegin(), m_shown.cend(), at);
    if (row != m_shown.cend() && *row == at) {
        const int index = static_cast<int>(row - m_shown.cbegin());
        if (sectionOf(message) != m_sections.value(index)) {
            return false; // the row moves to another section
        }
        emit dataChanged(this->index(index), this->index(index));
    }
    return true;
}

QString HistoryRows::searchTextOf(const TransferMessage& message) const {
    const QString kindName = m_decor.kindName ? m_decor.kindName(message.kind) : QString();
    return m_decor.searchText ? m_decor.searchText(message, kindName) : HistoryFilter::searchText(message, kindName);
}

void HistoryRows::setFilter(HistoryKinds filter) {
    // Compared with the chip asked for last, not the one shown: going from A to B and back to A
    // while B is on a worker must start a build that overtakes B.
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
    run(prepare({}, false), m_entries.size());
    // The shown rows are redrawn at once in the new language, even if the new search texts are
    // still on a worker.
    refreshRoles({});
}

void HistoryRows::refreshRoles(const QList<int>& roles) {
    // An empty list of roles means every role to Qt. Without rows there is no valid index to name,
    // so nothing is sent.
    if (!m_shown.isEmpty()) {
        emit dataChanged(index(0), index(static_cast<int>(m_shown.size()) - 1), roles);
    }
}

bool HistoryRows::passes(const Entry& entry, HistoryKinds filter, const QString& query) {
    if (!filter.admits(entry.message.kind)) {
        return false;
    }
    // The match is literal and case-sensitive, so haystack and query must have been normalised
    // alike.
    return query.isEmpty() || entry.haystack.contains(query);
}

// Goes by the filter and query of the rows shown, so during a build it agrees with the list on
// view and not with the pending request.
QList<TransferMessage> HistoryRows::filteredItems() const {
    QList<TransferMessage> out;
    for (const Entry& entry : m_entries) {
        if (passes(entry)) {
            out.append(entry.message);
        }
    }
    return out;
}

void HistoryRows::applyShown(QList<int> shown, QStringList ids, QList<int> sections) {
    // The common cases change rows in place: the same rows (a status or progress step), new
    // records on top, or one record gone. Anything else, a row that changed its section included
    // (views read sections only as rows come), redraws the list.
    const qsizetype oldSize = m_shownIds.size();
    const qsizetype newSize = ids.size();
    const int oldCount = static_cast<int>(oldSize);
    // The positions are replaced even when the ids match: a new record on top that the chip hides
    // turns 0, 1 into 1, 2 for the same two rows.
    if (ids == m_shownIds && sections == m_sections) {
        m_shown = std::move(shown);
        refreshRoles({});
        return;
    }
    const qsizetype added = newSize - oldSize;
    // Old b, c and new a, b, c give added 1, and the old ids match the new ones from position 1:
    // row 0 is inserted, and rows 1 to 2 are redrawn since their records may have changed too.
    // From an empty list every row counts as added.
    if (added > 0 && std::equal(m_shownIds.cbegin(), m_shownIds.cend(), ids.cbegin() + added) &&
        std::equal(m_sections.cbegin(), m_sections.cend(), sections.cbegin() + added)) {
        // The lists change between the begin and end calls because rowCount reads m_shown, and
        // views expect the old count before and the new one after. The last row is inclusive,
        // hence the minus one.
        beginInsertRows({}, 0, static_cast<int>(added) - 1);
        m_shown = std::move(shown);
        m_shownIds = std::move(ids);
        m_sections = std::move(sections);
        endInsertRows();
        if (oldCount > 0) {
            emit dataChanged(index(static_cast<int>(added)), index(static_cast<int>(added) + oldCount - 1));
        }
        emit countChanged();
        return;
    }
    if (newSize == oldSize - 1) {
        qsizetype gone = 0;
        // For old a, b, c, d and new a, b, d the walk stops at 2; the rest, d, must equal the old
        // list from 3 on, and then row 2 is removed. If the last row went, the walk ends at
        // newSize and the rest is empty.
        while (gone < newSize && ids[gone] == m_shownIds[gone]) {
            ++gone;
        }
        if (std::equal(ids.cbegin() + gone, ids.cend(), m_shownIds.cbegin() + gone + 1) &&
            std::equal(sections.cbegin(), sections.cbegin() + gone, m_sections.cbegin()) &&
            std::equal(sections.cbegin() + gone, sections.cend(), m_sections.cbegin() + gone + 1)) {
            beginRemoveRows({}, static_cast<int>(gone), static_cast<int>(gone));
            m_shown = std::move(shown);
            m_shownIds = std::move(ids);
            m_sections = std::move(sections);
            endRemoveRows();
            refreshRoles({});
            emit countChanged();
            return;
        }
    }
    beginResetModel();
    m_shown = std::move(shown);
    m_shownIds = std::move(ids);
    m_sections = std::move(sections);
    endResetModel();
    emit countChanged();
}
