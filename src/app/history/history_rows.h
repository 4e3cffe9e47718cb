#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <functional>

#include "app/history/history_filter.h"
#include "models/transfer_message.h"

// The shown records of a history list (the desktop page's and the phone screen's), newest first:
// all records narrowed by the kind chip and the search, each row in its section (the phone's day
// group). Rows change in place by id where they can (progress, status), so a tick never resets
// the list; the text a search looks in is kept per record and rebuilt only when the record or the
// interface language changed. Large sets are built and filtered on a worker from a snapshot: the
// rows shown stay until the new ones arrive, and an answer overtaken by a newer request is dropped.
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
        SubtitleRole,
        DetailRole,
        TintRole,
        HasFolderFilesRole,
        ContactIdRole,
        SectionRole, // the name of the row's section
    };
    Q_ENUM(Role)

    // What a row shows beyond the record itself, in the current language and theme (the roles
    // that read only the record, its id, peer, kind icon, kind, direction and red ground, are the
    // rows' own).
    struct Decor {
        std::function<QVariant(const TransferMessage&, int role)> value;
        std::function<QString(TransferKind)> kindName;
        // The text a search looks in, from the record and its kind's name (HistoryFilter::searchText
        // when unset). It runs on the worker, so it may only read what it is given.
        std::function<QString(const TransferMessage&, const QString& kindName)> searchText;
        // The name a section number is shown by (SectionRole).
        std::function<QString(int section)> sectionName;
    };
    // A shown record's section; it runs on the worker, so it may only read what it holds.
    using SectionOf = std::function<int(const TransferMessage&)>;

    // Records from this many on are built and filtered on a worker: below it the round trip
    // costs more than the pass.
    static constexpr qsizetype kWorkerFrom = 2000;

    explicit HistoryRows(Decor decor, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // All records, newest first; the shown rows follow at once.
    void setRecords(QList<TransferMessage> records);
    // Every record replaced by what `gather` returns; it runs on a worker when `sizeHint` reaches
    // the worker size, so it may only read what it holds. Returns the request's generation, which
    // `recordsApplied` names once its rows are shown (never, if a newer request overtook it).
    using Gather = std::function<QList<TransferMessage>()>;
    std::uint64_t requestRecords(Gather gather, qsizetype sizeHint);
    // One record changed (progress, status): its row is redrawn in place. False when the record is
    // unknown or the change moves it in or out of the shown rows: the caller then rebuilds.
    bool updateMessage(const TransferMessage& message);
    void setFilter(HistoryKinds filter);
    // The sections of the builds from now on (none: every row in section 0).
    void setSectionOf(SectionOf sectionOf) { m_sectionOf = std::move(sectionOf); }
    int sectionAt(int row) const { return m_sections.value(row); }
    void setQuery(const QString& searchText);
    // The kind names changed (a new language): every search text is rebuilt.
    void languageChanged();
    // Every shown row redraws these roles (a new theme or a new minute).
    void refreshRoles(const QList<int>& roles);
    // Tests: from how many records builds go to the worker.
    void setWorkerFrom(qsizetype count) { m_workerFrom = count; }
    // A build is on the worker and the rows shown are the previous ones.
    bool building() const { return m_appliedGeneration != m_generation; }

    const QList<TransferMessage>& records() const { return m_records; }
    int totalCount() const { return static_cast<int>(m_records.size()); }
    const TransferMessage* messageAt(int row) const;
    const TransferMessage* messageById(const QString& id) const;
    // Every role of a shown row by its name, for views that show several records in one line.
    QVariantMap rowMap(int row) const;
    // The chip asked for last (its rows may still be on the worker).
    HistoryKinds filter() const { return m_wantedFilter; }
    // The records that pass the chip and the search, in their given order.
    QList<TransferMessage> filteredItems() const;

signals:
    void countChanged();
    // The rows of that request are shown.
    void recordsApplied(std::uint64_t generation);

private:
    struct Entry {
        TransferMessage message;
        QString haystack;
    };
    // What a build reads: copies only, so that it can run on a worker.
    struct BuildInput {
        std::uint64_t generation = 0;
        Gather gather;                  // none: the records stay
        QList<TransferMessage> records; // the current ones, kept when there is no gather
        QList<Entry> previous;          // whose search texts are reused where their fields are the same
        QHash<int, QString> kindNames;  // by TransferKind
        std::function<QString(const TransferMessage&, const QString&)> searchText;
        SectionOf sectionOf;
        HistoryKinds filter;
        QString query;
    };
    struct Built {
        std::uint64_t generation = 0;
        QList<TransferMessage> records;
        QList<Entry> entries;
        QHash<QString, int> indexById;
        QList<int> shown;
        QStringList shownIds;
        QList<int> sections; // of the shown rows
        HistoryKinds filter;
        QString query;
    };
    static Built build(BuildInput input);
    static bool passes(const Entry& entry, HistoryKinds filter, const QString& query);
    QString searchTextOf(const TransferMessage& message) const;
    int sectionOf(const TransferMessage& message) const { return m_sectionOf ? m_sectionOf(message) : 0; }
    bool passes(const Entry& entry) const { return passes(entry, m_filter, m_query); }
    BuildInput prepare(Gather gather, bool keepSearchTexts);
    // Runs the build at once or on the worker, by the number of records.
    void run(BuildInput input, qsizetype size);
    void apply(Built built);
    void applyShown(QList<int> shown, QStringList ids, QList<int> sections);

    Decor m_decor;
    QList<TransferMessage> m_records;
    QList<Entry> m_entries;          // parallel to m_records
    QHash<QString, int> m_indexById; // into m_entries
    QList<int> m_shown;              // indices into m_entries, ascending
    QStringList m_shownIds;          // the ids of the rows as the views last saw them
    QList<int> m_sections;           // of the shown rows
    SectionOf m_sectionOf;
    HistoryKinds m_filter; // of the rows shown
    QString m_query;
    HistoryKinds m_wantedFilter; // asked for last
    QString m_wantedQuery;
    qsizetype m_workerFrom = kWorkerFrom;
    std::uint64_t m_generation = 0;
    std::uint64_t m_appliedGeneration = 0;
    Gather m_pendingGather; // of the newest records request not shown yet
    // Records changed in place since the newest request took its snapshot: laid over its answer.
    QHash<QString, TransferMessage> m_changedSinceRequest;
};
