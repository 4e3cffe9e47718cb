/*
 * Feeds the history page: state changes lead to a rebuild, which snapshots the message lists and
 * hands HistoryRows a job that gathers the records and computes the month's figures. When the rows
 * report the records applied, the figures are taken over and the properties announced. Nothing is
 * built until componentComplete() has found the window's parts, and a hidden page only notes that
 * it is stale. The key in m_builtFrom tells a rebuild whether anything new needs gathering;
 * resetting it forces a full one. Opening and deleting run as coroutines that check the model is
 * still alive after each wait that they act upon.
 */
#include "app/desktop/history/desktop_history_page_model.h"

#include <utility>

#include <QColor>
#include <QDateTime>
#include <QVariantMap>
#include <utility>
#include <cmath>
#include <mutex>

#include "app/chats/bubble_texts.h"
#include "app/desktop/desktop_format.h"
#include "app/desktop/desktop_page_context.h"
#include "app/history/history_row_texts.h"
#include "app/localization/app_texts.h"
#include "app/theme/app_theme.h"
#include "app/views/bounded_text.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/image_store.h"
#include "app/views/on_state_changes.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "state/changes/change_bus.h"
#include "state/history/history_data.h"
#include "state/history/message_history.h"
#include "utils/clock.h"
#include "app/shared_format.h"

namespace {

// The order must be that of the enum's values: filterChoices() hands out the enum number and
// setFilter() uses that number as an index here.
constexpr DesktopHistoryFilter kFilters[] = {DesktopHistoryFilter::all, DesktopHistoryFilter::files,
                                             DesktopHistoryFilter::images, DesktopHistoryFilter::videos};

} // namespace

// The rows exist from construction on, so a filter or search text that QML sets before
// componentComplete() already reaches them. The callbacks can therefore run while m_texts is still
// null, and both handle that.
DesktopHistoryPageModel::DesktopHistoryPageModel(QObject* parent) : QObject(parent) {
    HistoryRows::Decor decor;
    decor.value = [this](const TransferMessage& message, int role) { return roleValue(message, role); };
    decor.kindName = [this](TransferKind kind) {
        return m_texts ? DesktopFormat::kindName(*m_texts, kind) : transferKindName(kind);
    };
    m_rows = new HistoryRows(std::move(decor), this);
    connect(m_rows, &HistoryRows::recordsApplied, this, &DesktopHistoryPageModel::onRecordsApplied);
    // Only the interval is set here; the timer starts in componentComplete(), and each tick
    // redraws the relative times without gathering records.
    m_minuteTimer.setInterval(kRefreshTimesMs);
    connect(&m_minuteTimer, &QTimer::timeout, this, [this]() { m_rows->refreshRoles({HistoryRows::TimeTextRole}); });
}

DesktopHistoryPageModel::~DesktopHistoryPageModel() = default;

// QML calls this after the initial properties are set. Outside the app's window the pointers stay
// null: rebuild() then returns at once, t() answers with the bare key, and opening or deleting
// does nothing.
void DesktopHistoryPageModel::componentComplete() {
    const DesktopPageContext* context = DesktopPageContext::of(this);
    m_root = context ? &context->parts() : nullptr;
    if (!m_root) {
        qWarning("DesktopHistoryModel: made outside the app's window");
        return;
    }
    m_state = m_root->state;
    m_texts = m_root->texts;
    m_theme = m_root->theme;
    m_images = m_root->images;
    // The snapshot function alone decides whether an access was handed in earlier; without it the
    // whole struct is replaced by the state's own operations.
    if (!m_access.storageSnapshot) {
        m_access = DesktopStateAccess::forState(*m_state);
    }
    connect(&m_state->changeBus(), &ChangeBus::changes, this, &DesktopHistoryPageModel::onStateChanges);
    // The rows refresh their own words, while changed() makes QML read the heading, chip labels
    // and figures again.
    connect(m_texts, &AppTexts::languageChanged, this, [this]() {
        m_rows->languageChanged();
        emit changed();
    });
    connect(m_theme, &AppTheme::brightnessChanged, this,
            [this]() { m_rows->refreshRoles({HistoryRows::StatusColorRole}); });
    m_minuteTimer.start();
    rebuild();
}

// The clock is not owned and must outlive its use here; null means the system clock. Before
// componentComplete() the rebuild does nothing and the first real one picks the clock up.
void DesktopHistoryPageModel::setClock(const Clock* clock) {
    m_clock = clock;
    m_builtFrom.reset();
    rebuild();
}

void DesktopHistoryPageModel::setAccess(DesktopStateAccess access) {
    m_access = std::move(access);
    m_builtFrom.reset();
    rebuild();
}

// An index outside the array or equal to the current filter is ignored. The rows are filtered
// before the signals go out, so that bindings on emptyText and mediaGrid read the new result.
void DesktopHistoryPageModel::setFilter(int filter) {
    if (filter < 0 || filter >= static_cast<int>(std::size(kFilters)) || filter == this->filter()) {
        return;
    }
    m_filter = kFilters[filter];
    m_rows->setFilter(HistoryFilter::kindsOf(m_filter));
    emit filterChanged();
    emit changed();
}

void DesktopHistoryPageModel::setSearchText(const QString& text) {
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    m_rows->setQuery(text);
    emit searchTextChanged();
    emit changed();
}

QVariantList DesktopHistoryPageModel::filterChoices() const {
    QVariantList out;
    for (const DesktopHistoryFilter filter : kFilters) {
        out.append(
            QVariantMap{{QStringLiteral("label"), m_texts ? m_texts->t(HistoryFilter::labelKey(filter)) : QString()},
                        {QStringLiteral("value"), static_cast<int>(filter)}});
    }
    return out;
}

QString DesktopHistoryPageModel::t(const char* key) const {
    return m_texts ? m_texts->t(QString::fromLatin1(key)) : QString::fromLatin1(key);
}

QString DesktopHistoryPageModel::heading() const {
    const int count = totalCount();
    return count > 0 ? t("history") + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')') : t("history");
}

// Rows on show need no text. With none, the total tells the two cases apart: records that the
// filter or search hides, or no records at all.
QString DesktopHistoryPageModel::emptyText() const {
    if (m_rows->rowCount() > 0) {
        return {};
    }
    return totalCount() > 0 ? t("noMatchingRecords") : t("noTransferRecords");
}

QString DesktopHistoryPageModel::receivedText() const {
    return SharedFormat::formatBytes(m_figures.received);
}

QString DesktopHistoryPageModel::sentText() const {
    return SharedFormat::formatBytes(m_figures.sent);
}

QString DesktopHistoryPageModel::totalText() const {
    return t("total") + QLatin1Char(' ') + SharedFormat::formatBytes(m_figures.total);
}

// Rounding up keeps each column at or below the stride: a width of 800 gives 800 / 156 = 5.13, so
// 6 columns of about 133. A width of zero still gives one column.
int DesktopHistoryPageModel::columnsFor(qreal width) {
    return std::max(1, static_cast<int>(std::ceil(width / kTileStride)));
}

// The zero timer fires once control is back in the event loop, so a burst of changes within one
// turn costs one rebuild. The flag is cleared by rebuild() itself.
void DesktopHistoryPageModel::scheduleRebuild() {
    if (m_rebuildScheduled) {
        return;
    }
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this]() { rebuild(); });
}

void DesktopHistoryPageModel::setPageShown(bool shown) {
    if (shown == m_pageShown) {
        return;
    }
    m_pageShown = shown;
    emit pageShownChanged();
    // The stale mark is taken only when the page becomes visible; on hiding, the short circuit
    // leaves it as it is.
    if (shown && std::exchange(m_staleWhileHidden, false)) {
        rebuild();
    }
}

void DesktopHistoryPageModel::rebuild() {
    m_rebuildScheduled = false;
    if (!m_state) {
        return;
    }
    if (!m_pageShown) {
        // Holding the history's lists while hidden would make the next message copy each of them
        // whole: nothing is kept, and the page is built when it shows.
        m_staleWhileHidden = true;
        m_builtFrom.reset();
        return;
    }
    const Clock& clock = m_clock ? *m_clock : Clock::system();
    const QDateTime now = DateTime::nowLocal(clock).toQDateTime();
    HistoryLists lists = HistoryLists::of(m_state->history().data());
    BuiltFrom from;
    from.stamp = lists.stamp();
    from.storageTotal = m_access.storageSnapshot ? m_access.storageSnapshot().totalBytes : 0;
    // Months are numbered without gaps across years, so the figures are made anew at a month's
    // turn: December 2024 is 24300 and January 2025 is 24301.
    from.month = now.date().year() * 12 + now.date().month();
    from.clock = m_clock;
    if (m_builtFrom && from.stamp == m_builtFrom->stamp && from.storageTotal == m_builtFrom->storageTotal &&
        from.month == m_builtFrom->month && from.clock == m_builtFrom->clock) {
        // The records are the same; what rows show from elsewhere (receive folders, files) may not be.
        m_rows->refreshRoles({HistoryRows::SavedLineRole, HistoryRows::PictureSourceRole, HistoryRows::CanOpenRole});
        emit changed();
        return;
    }
    // Read before the lists are moved into the job below, which leaves them without their
    // contents.
    const qsizetype count = lists.count();
    // The worker reads only its own copies: the (shared, so cheap) lists and the figures' inputs.
    auto figures = std::make_shared<PendingFigures>();
    HistoryRows::Gather gather = [lists = std::move(lists), now, storageTotal = from.storageTotal, figures]() {
        QList<TransferMessage> all = lists.gather();
        const HistoryFilter::MonthFigures made = HistoryFilter::monthFigures(all, now, storageTotal);
        // The lock covers just the handover of the result, so the reader in onRecordsApplied()
        // never waits for the computation. The job shares ownership of the figures, which keeps
        // them valid even after a newer rebuild has replaced m_pendingFigures.
        const std::lock_guard<std::mutex> lock(figures->lock);
        figures->value = made;
        return all;
    };
    // The key and the pending figures are stored before the request, so onRecordsApplied() finds
    // them even if the answer comes within the call.
    m_builtFrom = std::move(from);
    m_pendingFigures = figures;
    m_rows->requestRecords(std::move(gather), count);
}

void DesktopHistoryPageModel::onRecordsApplied() {
    if (std::exchange(m_rebuildAfterApply, false)) {
        // Forgetting the key makes the queued rebuild gather in full instead of taking the
        // shortcut for unchanged records.
        m_builtFrom.reset();
        scheduleRebuild();
    }
    // Every answer shown holds the newest records, so their figures are made.
    if (m_pendingFigures) {
        const std::lock_guard<std::mutex> lock(m_pendingFigures->lock);
        m_figures = m_pendingFigures->value;
    }
    m_pendingFigures.reset();
    emit changed();
}

// A hidden page, a missing key or a change that cannot be stepped in place leads to a full
// rebuild. Progress alone that was stepped in place queues nothing, which keeps a running transfer
// cheap.
void DesktopHistoryPageModel::onStateChanges(StateChanges what) {
    if (!what.testAnyFlags(StateChange::messages | StateChange::progress | StateChange::storage | StateChange::files)) {
        return;
    }
    // A step of one record (its bytes and sizes stay, so the figures do too) is drawn in place.
    if (!m_pageShown || !m_builtFrom || !HistoryLists::stepNamed(m_state->changeBus(), m_state->history(), *m_rows)) {
        if (m_rows->building()) {
            m_rebuildAfterApply = true; // the records on their way are gathered once more, once
            return;
        }
        m_builtFrom.reset();
        scheduleRebuild();
    } else if (what.testAnyFlags(StateChange::messages | StateChange::storage | StateChange::files)) {
        scheduleRebuild(); // the same records: only what rows show from elsewhere is read again
    }
}

// Called by the rows for one role of one record. An empty value is the answer before the window's
// parts are known and for roles not listed here.
QVariant DesktopHistoryPageModel::roleValue(const TransferMessage& message, int role) const {
    if (!m_texts || !m_state) {
        return {};
    }
    const AppTexts& texts = *m_texts;
    const bool outgoing = message.direction == TransferDirection::outgoing;
    switch (role) {
    case HistoryRows::TitleRole:
        return BoundedText::cut(HistoryRowTexts::title(texts, message), BoundedText::kLineChars);
    case HistoryRows::KindLabelRole:
        return DesktopFormat::kindLabel(texts, message);
    case HistoryRows::StatusTextRole:
        return DesktopFormat::statusText(texts, message.status, outgoing);
    case HistoryRows::StatusColorRole:
        return QColor::fromRgba(DesktopFormat::historyStatusColor(
            message.status, outgoing, m_theme && m_theme->isDark() ? AppBrightness::dark : AppBrightness::light));
    case HistoryRows::TimeTextRole:
        return DesktopFormat::historyTimeText(texts, message.timestamp,
                                              DateTime::nowLocal(m_clock ? *m_clock : Clock::system()));
    case HistoryRows::ClockTextRole:
        return SharedFormat::clockText(message.timestamp);
    case HistoryRows::SavedLineRole:
        return BubbleTexts::savedLine(texts, message, m_access.savedLocationLabelFor);
    case HistoryRows::CanOpenRole:
        return DesktopFormat::canOpen(message);
    case HistoryRows::CanDeleteRole:
        return m_state->canDeleteMessage(message);
    case HistoryRows::PictureSourceRole:
        return HistoryRowTexts::pictureSource(m_images, message);
    case HistoryRows::AccessibleNameRole:
        return HistoryRowTexts::mediaName(texts, message) + QStringLiteral(", ") +
               DesktopFormat::statusText(texts, message.status, outgoing);
    default:
        return {};
    }
}

void DesktopHistoryPageModel::openRow(int row) {
    // The pointer belongs to the rows, so the record is copied into the coroutine, whose wait may
    // outlast the row.
    if (const TransferMessage* message = m_rows->messageAt(row)) {
        openMessage(*message); // runs on to its end; the model's token decides the toast
    }
}

void DesktopHistoryPageModel::deleteRow(int row) {
    if (const TransferMessage* message = m_rows->messageAt(row)) {
        confirmDelete(*message);
    }
}

QCoro::Task<void> DesktopHistoryPageModel::openMessage(TransferMessage message) {
    if (!m_root || !m_access.openMessageFile || !DesktopFormat::canOpen(message)) {
        co_return;
    }
    // The token is taken before the wait because the model may be destroyed during it; afterwards
    // it is tested first, ahead of any member. A failure is also kept quiet if the page was hidden
    // meanwhile.
    const auto alive = m_alive.token();
    ToastHost* toasts = m_root->toasts;
    QCoro::Task<bool> opening = m_access.openMessageFile(std::move(message));
    const bool opened = co_await opening;
    if (!alive || opened || !m_pageShown) {
        co_return;
    }
    toasts->show(t("cannotOpenFile"));
}

QCoro::Task<void> DesktopHistoryPageModel::confirmDelete(TransferMessage message) {
    // A running transfer is not deleted from under itself: the tile and the row both ask.
    if (!m_root || !m_state->canDeleteMessage(message)) {
        co_return;
    }
    const auto alive = m_alive.token();
    // Kept in a local so that the code after the question does not go through the model. The user
    // may answer late, so both the model and the state are checked again before the delete starts.
    AppState* state = m_state;
    QCoro::Task<bool> asking = m_root->confirmation->ask(t("delete"), t("clearHistoryWarning"), t("delete"), true);
    const bool yes = co_await asking;
    if (!alive || !yes || state->isDisposed()) {
        co_return;
    }
    QCoro::Task<void> deleting = state->deleteHistoryMessage(std::move(message));
    co_await deleting;
}
