#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

// A list model whose rows are values with an id. syncRows() brings the rows to a new list with the
// fewest notifications: rows that left are removed, rows that came are inserted where they stand,
// and a row whose value changed is reported by itself (a progress tick never resets the list).
// Only a change of order (or duplicate ids) resets the model.
class KeyedRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyedRowsModel)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    virtual int count() const = 0;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }

signals:
    void countChanged();

protected:
    template <typename T, typename IdOf> void syncRows(QList<T>& rows, const QList<T>& next, IdOf idOf);
};

template <typename T, typename IdOf> void KeyedRowsModel::syncRows(QList<T>& rows, const QList<T>& next, IdOf idOf) {
    const qsizetype before = rows.size();
    QSet<QString> nextIds;
    nextIds.reserve(next.size());
    for (const T& item : next) {
        nextIds.insert(idOf(item));
    }
    if (nextIds.size() != next.size()) {
        beginResetModel();
        rows = next;
        endResetModel();
        if (before != rows.size()) {
            emit countChanged();
        }
        return;
    }
    // Removals, bottom up, one range at a time.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (nextIds.contains(idOf(rows[i]))) {
            continue;
        }
        const qsizetype last = i;
        while (i > 0 && !nextIds.contains(idOf(rows[i - 1]))) {
            --i;
        }
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(last));
        rows.remove(i, last - i + 1);
        endRemoveRows();
    }
    // What is left must stand in the new order; anything else is a new order.
    QSet<QString> kept;
    kept.reserve(rows.size());
    for (const T& item : rows) {
        kept.insert(idOf(item));
    }
    qsizetype j = 0;
    for (const T& item : rows) {
        while (j < next.size() && idOf(next[j]) != idOf(item) && !kept.contains(idOf(next[j]))) {
            ++j;
        }
        if (j == next.size() || idOf(next[j]) != idOf(item)) {
            beginResetModel();
            rows = next;
            endResetModel();
            if (before != rows.size()) {
                emit countChanged();
            }
            return;
        }
        ++j;
    }
    // Insertions and changed rows in one walk.
    qsizetype i = 0;
    j = 0;
    while (j < next.size()) {
        if (i < rows.size() && idOf(rows[i]) == idOf(next[j])) {
            if (!(rows[i] == next[j])) {
                rows[i] = next[j];
                emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
            }
            ++i;
            ++j;
            continue;
        }
        qsizetype end = j;
        while (end < next.size() && (i >= rows.size() || idOf(next[end]) != idOf(rows[i]))) {
            ++end;
        }
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(i + (end - j) - 1));
        for (qsizetype k = j; k < end; ++k) {
            rows.insert(i + (k - j), next[k]);
        }
        endInsertRows();
        i += end - j;
        j = end;
    }
    if (before != rows.size()) {
        emit countChanged();
    }
}
