/*
 * Lays the history rows out as lines of tiles, storing for each line only its first row and its
 * count. Section and tile data are read from the rows when a view asks, so a content change needs
 * just a dataChanged for the lines it touches. Rows that come, go or are reset lead to a new
 * layout and a model reset.
 */
#include "app/phone/phone_history_tiles.h"

#include <QVariantList>
#include <algorithm>

#include "app/history/history_rows.h"

// At least one column is needed: with 0, a started line would never count as full and would
// swallow its whole section.
PhoneHistoryTiles::PhoneHistoryTiles(HistoryRows* rows, int columns, QObject* parent)
    : QAbstractListModel(parent), m_rows(rows), m_columns(std::max(1, columns)) {
    // Rows that come or go move every later tile, so the lines are laid out again.
    connect(m_rows, &QAbstractItemModel::modelReset, this, &PhoneHistoryTiles::relayout);
    connect(m_rows, &QAbstractItemModel::rowsInserted, this, &PhoneHistoryTiles::relayout);
    connect(m_rows, &QAbstractItemModel::rowsRemoved, this, &PhoneHistoryTiles::relayout);
    connect(m_rows, &QAbstractItemModel::dataChanged, this, &PhoneHistoryTiles::rowsChanged);
    relayout();
}

int PhoneHistoryTiles::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QHash<int, QByteArray> PhoneHistoryTiles::roleNames() const {
    return {{SectionRole, "section"}, {TilesRole, "tiles"}};
}

QVariant PhoneHistoryTiles::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_lines.size()) {
        return {};
    }
    const Line& line = m_lines[index.row()];
    if (role == SectionRole) {
        // The first row can speak for the whole line because relayout() never mixes sections in
        // one.
        return m_rows->data(m_rows->index(line.first), HistoryRows::SectionRole);
    }
    if (role != TilesRole) {
        return {};
    }
    QVariantList tiles;
    for (int row = line.first; row < line.first + line.count; ++row) {
        tiles.append(m_rows->rowMap(row));
    }
    return tiles;
}

// With three columns, four rows of today and two of yesterday give the lines (0, 3), (3, 1) and
// (4, 2), each as first row and count.
void PhoneHistoryTiles::relayout() {
    QList<Line> lines;
    const int count = m_rows->rowCount();
    for (int row = 0; row < count; ++row) {
        if (lines.isEmpty() || lines.constLast().count == m_columns ||
            m_rows->sectionAt(row) != m_rows->sectionAt(lines.constLast().first)) {
            lines.append(Line{row, 0});
        }
        ++lines.last().count;
    }
    beginResetModel();
    m_lines = std::move(lines);
    endResetModel();
}

void PhoneHistoryTiles::rowsChanged(const QModelIndex& top, const QModelIndex& bottom) {
    if (m_lines.isEmpty()) {
        return;
    }
    // The lines are in row order: the first one that ends after a row holds it.
    const auto lineOf = [this](int row) {
        // Finds the first line that starts after the row and steps back one. With lines starting
        // at 0, 3 and 5, row 4 finds the third line and so yields index 1.
        const auto it = std::upper_bound(m_lines.cbegin(), m_lines.cend(), row,
                                         [](int r, const Line& line) { return r < line.first; });
        return static_cast<int>(it - m_lines.cbegin()) - 1;
    };
    const int first = std::max(0, lineOf(top.row()));
    const int last = std::max(first, lineOf(bottom.row()));
    emit dataChanged(index(first), index(last));
}
