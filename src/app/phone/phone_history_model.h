#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include "app/desktop/desktop_page_context.h"
#include "app/desktop/desktop_state_access.h"
#include "app/phone/phone_history_format.h"
#include "utils/async_guard.h"

class Clock;

// The phone history screen's logic, made in QML as "PhoneHistoryModel": the kind chip and the
// search, the shown records in day groups, the empty text, and the actions of a record and of the
// menu. It follows every change of the state (folded into one rebuild per turn of the event loop)
// and acts only through the state's operations. Deleting a record here also deletes its files.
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
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)

public:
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
    // {title, rows}: today, yesterday, earlier, without empty groups; each row a map of what it shows.
    QVariantList groups() const { return m_groups; }
    int shownCount() const { return m_shownCount; }
    QString emptyText() const;

    // The records that pass the chip and the search, in the state's order (newest first).
    QList<TransferMessage> filteredItems(const QList<TransferMessage>& records) const;

    Q_INVOKABLE void openRecord(const QString& id);
    Q_INVOKABLE void deleteRecord(const QString& id);
    // The menu's values: "refresh", "cache", "clear" ("help" is shown by the screen itself).
    Q_INVOKABLE void menuAction(const QString& value);

    QCoro::Task<void> openMessage(TransferMessage message);
    QCoro::Task<void> confirmDelete(TransferMessage message);
    QCoro::Task<void> refresh();
    QCoro::Task<void> clearCache();
    QCoro::Task<void> confirmClearHistory();

    void rebuild();

signals:
    void filterChanged();
    void searchTextChanged();
    void pageShownChanged();
    void changed();

private:
    QVariantMap rowFor(const TransferMessage& message) const;
    const TransferMessage* find(const QString& id) const;
    QString t(const QString& key) const;
    void scheduleRebuild();
    void toast(const QString& key) const;

    const DesktopPageContext::Parts* m_root = nullptr;
    AppState* m_state = nullptr;
    AppTexts* m_texts = nullptr;
    const Clock* m_clock = nullptr;
    DesktopStateAccess m_access;
    PhoneHistoryFilter m_filter = PhoneHistoryFilter::all;
    QString m_searchText;
    QList<TransferMessage> m_records;
    QVariantList m_groups;
    int m_shownCount = 0;
    bool m_pageShown = true;
    bool m_rebuildScheduled = false;
    AliveFlag m_alive;
};
