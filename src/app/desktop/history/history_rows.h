#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/desktop/history/history_filter.h"
#include "models/transfer_message.h"

// The shown records of the history page, newest first: all records narrowed by the kind chip and
// the search. Rows change in place by id where they can (progress, status), so a tick never resets
// the list; the text a search looks in is kept per record and rebuilt only when the record or the
// interface language changed.
class HistoryRows final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryRows)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        KindLabelRole,
        StatusTextRole,
        StatusColorRole,
        TimeTextRole,
        ClockTextRole,
        SavedLineRole,
        CanOpenRole,
        CanDeleteRole,
        KindIconRole,
        IsImageRole,
        IsVideoRole,
        EndedBadlyRole,
        OutgoingRole,
        PictureSourceRole,
        AccessibleNameRole,
        MessageIdRole,
    };
    Q_ENUM(Role)

    // What a row shows beyond the record itself, in the current language and theme.
    struct Decor {
        std::function<QVariant(const TransferMessage&, int role)> value;
        std::function<QString(TransferKind)> kindName;
    };

    explicit HistoryRows(Decor decor, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // All records, newest first; the shown rows follow at once.
    void setRecords(QList<TransferMessage> records);
    void setFilter(DesktopHistoryFilter filter);
    void setQuery(const QString& searchText);
    // The kind names changed (a new language): every search text is rebuilt.
    void languageChanged();
    // Every shown row redraws these roles (a new theme or a new minute).
    void refreshRoles(const QList<int>& roles);

    const QList<TransferMessage>& records() const { return m_records; }
    int totalCount() const { return static_cast<int>(m_records.size()); }
    const TransferMessage* messageAt(int row) const;
    DesktopHistoryFilter filter() const { return m_filter; }
    // The records that pass the chip and the search, in their given order.
    QList<TransferMessage> filteredItems() const;

signals:
    void countChanged();

private:
    struct Entry {
        TransferMessage message;
        QString haystack;
    };
    bool passes(const Entry& entry) const;
    void applyShown();

    Decor m_decor;
    QList<TransferMessage> m_records;
    QList<Entry> m_entries; // parallel to m_records
    QList<int> m_shown;     // indices into m_entries
    QStringList m_shownIds; // the ids of the rows as the views last saw them
    DesktopHistoryFilter m_filter = DesktopHistoryFilter::all;
    QString m_query;
};
