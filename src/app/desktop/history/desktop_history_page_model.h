#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <cstdint>
#include <memory>
#include <mutex>

#include <qcoro/qcorotask.h>

#include "app/desktop/desktop_page_context.h"
#include "app/desktop/desktop_state_access.h"
#include "app/history/history_filter.h"
#include "app/history/history_lists.h"
#include "app/history/history_rows.h"
#include "state/changes/state_changes.h"
#include "utils/async_guard.h"

class AppState;
class AppTexts;
class AppTheme;
class Clock;
class ConfirmationDialog;
class ImageStore;
class ToastHost;

// The history page's logic, made in QML as "DesktopHistoryModel": the kind chip and the search of
// the top bar, the shown rows, the heading, the empty text and this month's figures. It follows
// every change of the state (folded into one rebuild per turn of the event loop; a record's own
// progress or status step redraws its row in place) and acts only through the state's operations.
// Rows and figures of a large history are made on a worker from a snapshot of the records.
// Not final: QML makes its instances through a subclass.
class DesktopHistoryPageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopHistoryPageModel)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool pageShown READ pageShown WRITE setPageShown NOTIFY pageShownChanged)
    Q_PROPERTY(HistoryRows* rows READ rows CONSTANT)
    Q_PROPERTY(bool mediaGrid READ mediaGrid NOTIFY filterChanged)
    Q_PROPERTY(QVariantList filterChoices READ filterChoices NOTIFY changed)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString receivedText READ receivedText NOTIFY changed)
    Q_PROPERTY(QString sentText READ sentText NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)

public:
    static constexpr int kWideWidth = 860;            // from here the month card has room beside the list
    static constexpr int kTileStride = 156;           // the largest tile (148 px) and its 8 px gap
    static constexpr int kRefreshTimesMs = 60 * 1000; // relative times move by the minute

    explicit DesktopHistoryPageModel(QObject* parent = nullptr);
    ~DesktopHistoryPageModel() override;

    void classBegin() override {}
    void componentComplete() override;

    // Tests: the clock of the month figures and relative times, and the state's extra operations.
    void setClock(const Clock* clock);
    void setAccess(DesktopStateAccess access);

    int filter() const { return static_cast<int>(m_filter); }
    void setFilter(int filter);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    HistoryRows* rows() const { return m_rows; }
    bool mediaGrid() const { return HistoryFilter::isMediaGrid(m_filter); }
    QVariantList filterChoices() const;
    int totalCount() const { return m_rows->totalCount(); }
    QString heading() const;
    QString emptyText() const;
    QString receivedText() const;
    QString sentText() const;
    QString totalText() const;
    double fraction() const { return m_figures.fraction; }
    const HistoryFilter::MonthFigures& figures() const { return m_figures; }

    Q_INVOKABLE static bool isWide(qreal width) { return width >= kWideWidth; }
    Q_INVOKABLE static int columnsFor(qreal width);

    // The row's open button and the tile's tap; "cannotOpenFile" when it was not opened.
    Q_INVOKABLE void openRow(int row);
    // Asks, then deletes the record from its conversation and the saved history (its file stays).
    Q_INVOKABLE void deleteRow(int row);
    QCoro::Task<void> openMessage(TransferMessage message);
    QCoro::Task<void> confirmDelete(TransferMessage message);

    // Rebuilds at once (the state's changes are otherwise folded into the next turn); a large
    // history's rows follow from the worker. A hidden page is rebuilt once it is shown.
    void rebuild();
    bool pageShown() const { return m_pageShown; }
    void setPageShown(bool shown);

signals:
    void filterChanged();
    void searchTextChanged();
    void pageShownChanged();
    void changed();

private:
    QVariant roleValue(const TransferMessage& message, int role) const;
    QString t(const char* key) const;
    void scheduleRebuild();
    void onStateChanges(StateChanges what);
    void onRecordsApplied();

    const DesktopPageContext::Parts* m_root = nullptr;
    AppState* m_state = nullptr;
    AppTexts* m_texts = nullptr;
    AppTheme* m_theme = nullptr;
    ImageStore* m_images = nullptr;
    const Clock* m_clock = nullptr;
    DesktopStateAccess m_access;
    HistoryRows* m_rows = nullptr;
    DesktopHistoryFilter m_filter = DesktopHistoryFilter::all;
    QString m_searchText;
    HistoryFilter::MonthFigures m_figures;
    QTimer m_minuteTimer;
    bool m_pageShown = true;
    bool m_staleWhileHidden = false;
    bool m_rebuildScheduled = false;
    // A change the rows cannot step while records are on their way waits for them: one gather at
    // a time, whatever number of changes arrive meanwhile.
    bool m_rebuildAfterApply = false;
    // What the rows were last built from: a rebuild with the same lists (stepped in place since), storage
    // total and month has nothing new to show.
    struct BuiltFrom {
        HistoryStamp stamp;
        std::int64_t storageTotal = 0;
        int month = 0;
        const Clock* clock = nullptr;
    };
    std::optional<BuiltFrom> m_builtFrom;
    // The figures of the newest records, written by the worker that gathers them (a dropped
    // answer may have written them too: same records, same figures).
    struct PendingFigures {
        std::mutex lock;
        HistoryFilter::MonthFigures value;
    };
    std::shared_ptr<PendingFigures> m_pendingFigures;
    AliveFlag m_alive;
};
