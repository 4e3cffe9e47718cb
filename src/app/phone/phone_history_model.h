#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/desktop/desktop_page_context.h"
#include "app/desktop/desktop_state_access.h"
#include "app/history/history_lists.h"
#include "app/history/history_rows.h"
#include "state/changes/state_changes.h"
#include "app/phone/phone_history_format.h"
#include "app/phone/phone_history_tiles.h"
#include "utils/async_guard.h"

class Clock;

// The phone history screen's logic, made in QML as "PhoneHistoryModel": the kind chip and the
// search, the shown records (the desktop page's rows, each in its day group) and the lines of the
// media grid, the empty text, and the actions of a record and of the menu. It follows every change
// of the state (folded into one rebuild per turn of the event loop; a record's own progress or
// status step redraws its row in place) and acts only through the state's operations. The rows of
// a large history are made on a worker. Deleting a record here also deletes its files.
// Not final: QML makes its instances through a subclass.
class PhoneHistoryModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneHistoryModel)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool pageShown MEMBER m_pageShown NOTIFY pageShownChanged)
    Q_PROPERTY(bool mediaGrid READ mediaGrid NOTIFY filterChanged)
    Q_PROPERTY(QVariantList filterChoices READ filterChoices NOTIFY changed)
    Q_PROPERTY(HistoryRows* rows READ rows CONSTANT)
    Q_PROPERTY(PhoneHistoryTiles* tiles READ tiles CONSTANT)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)

public:
    static constexpr int kGridColumns = 3;

    explicit PhoneHistoryModel(QObject* parent = nullptr);
    ~PhoneHistoryModel() override;

    void classBegin() override {}
    void componentComplete() override;

    // Tests: the clock of the day groups, and the state's extra operations.
    void setClock(const Clock* clock);
    void setAccess(DesktopStateAccess access);

    int filter() const { return static_cast<int>(m_filter); }
    void setFilter(int filter);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    bool mediaGrid() const { return PhoneHistoryFormat::isMediaGrid(m_filter); }
    QVariantList filterChoices() const;
    // The shown records, newest first; their section is the day group's text key (today,
    // yesterday, earlier), so a group without records has no rows.
    HistoryRows* rows() const { return m_rows; }
    PhoneHistoryTiles* tiles() const { return m_tiles; }
    int shownCount() const { return m_rows->rowCount(); }
    QString emptyText() const;

    Q_INVOKABLE void openRecord(const QString& id);
    Q_INVOKABLE void deleteRecord(const QString& id);
    // The menu's values: "refresh", "cache", "clear" ("help" is shown by the screen itself).
    Q_INVOKABLE void menuAction(const QString& value);

    QCoro::Task<void> openMessage(TransferMessage message);
    QCoro::Task<void> confirmDelete(TransferMessage message);
    QCoro::Task<void> refresh();
    QCoro::Task<void> clearCache();
    QCoro::Task<void> confirmClearHistory();

    // Rebuilds at once (the state's changes are otherwise folded into the next turn); a large
    // history's rows follow from the worker.
    void rebuild();

signals:
    void filterChanged();
    void searchTextChanged();
    void pageShownChanged();
    void changed();

private:
    QVariant roleValue(const TransferMessage& message, int role) const;
    QString detail(const TransferMessage& message) const;
    QString t(const QString& key) const;
    void scheduleRebuild();
    void onStateChanges(StateChanges what);
    void toast(const QString& key) const;

    const DesktopPageContext::Parts* m_root = nullptr;
    AppState* m_state = nullptr;
    AppTexts* m_texts = nullptr;
    const Clock* m_clock = nullptr;
    DesktopStateAccess m_access;
    PhoneHistoryFilter m_filter = PhoneHistoryFilter::all;
    QString m_searchText;
    HistoryRows* m_rows = nullptr;
    PhoneHistoryTiles* m_tiles = nullptr;
    // What the rows were last built from: the same lists (stepped in place since) on the same day have
    // nothing new to show.
    struct BuiltFrom {
        HistoryStamp stamp;
        QDate today;
        const Clock* clock = nullptr;
    };
    std::optional<BuiltFrom> m_builtFrom;
    bool m_pageShown = true;
    bool m_rebuildScheduled = false;
    // A change the rows cannot step while records are on their way waits for them: one gather at
    // a time, whatever number of changes arrive meanwhile.
    bool m_rebuildAfterApply = false;
    AliveFlag m_alive;
};
