#pragma once

#include <QAbstractListModel>
#include <QList>

class HistoryRows;

// The media grid of the phone history as lines of tiles: each line holds up to `columns` rows of
// the history that follow one another in one section, so every day group starts a grid of its
// own and a list view can make only the lines scrolled into view.
class PhoneHistoryTiles final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneHistoryTiles)

public:
    enum Role {
        SectionRole = Qt::UserRole + 1, // the section's name, as the history rows give it
        TilesRole,                      // every role of the line's rows, one map each
    };

    PhoneHistoryTiles(HistoryRows* rows, int columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The history row the line starts with, and how many it holds.
    int firstRowOf(int line) const { return m_lines.value(line).first; }
    int countOf(int line) const { return m_lines.value(line).count; }

private:
    struct Line {
        int first = 0;
        int count = 0;
    };
    void relayout();
    void rowsChanged(const QModelIndex& top, const QModelIndex& bottom);

    HistoryRows* m_rows;
    int m_columns;
    QList<Line> m_lines;
};
