/*
 * Turns the filter, the search text and the state's changes into calls on one HistoryRows object,
 * and answers that object's questions about titles, sections and search text through callbacks.
 * Data flows from the state's history through rebuild(), which hands the rows a gather function,
 * to recordsApplied, after which QML reads the counts and texts again. m_builtFrom steers this:
 * while it is empty the next rebuild gathers, and while it matches only the outside details are
 * refreshed. The record and menu actions are coroutines that test a life token after a wait before
 * they touch the model again.
 */
#include "app/phone/phone_history_model.h"

#include <QTimer>
#include <QVariantMap>
#include <utility>

#include "app/chats/bubble_texts.h"
#include "app/desktop/desktop_format.h"
#include "app/history/history_row_texts.h"
#include "app/localization/app_texts.h"
#include "app/views/bounded_text.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/on_state_changes.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "state/changes/change_bus.h"
#include "state/history/message_history.h"
#include "utils/clock.h"
#include "app/shared_format.h"

namespace {

constexpr const char* kUnknownPeer = "unknown";

} // namespace

PhoneHistoryModel::PhoneHistoryModel(QObject* parent) : QObject(parent) {
    HistoryRows::Decor decor;
    decor.value = [this](const TransferMessage& message, int role) { return roleValue(message, role); };
    // Until componentComplete has found the texts, a kind is named by transferKindName without
    // translation.
    decor.kindName = [this](TransferKind kind) {
        return m_texts ? DesktopFormat::kindName(*m_texts, kind) : transferKindName(kind);
    };
    // The phone finds a record by its size text, and not by its status.
    decor.searchText = [](const TransferMessage& message, const QString& kindName) {
        return PhoneHistoryFormat::searchText(message, DesktopFormat::kindLabel(kindName, message));
    };
    // The section number is the PhoneHistoryDay that rebuild() cast to int, so 1 comes back as the
    // key for yesterday.
    decor.sectionName = [](int section) {
        return PhoneHistoryFormat::dayTitleKey(static_cast<PhoneHistoryDay>(section));
    };
    m_rows = new HistoryRows(std::move(decor), this);
    // The tiles read from m_rows and connect to its signals, so the rows have to be made first.
    m_tiles = new PhoneHistoryTiles(m_rows, kGridColumns, this);
    connect(m_rows, &HistoryRows::countChanged, this, &PhoneHistoryModel::changed);
    connect(m_rows, &HistoryRows::recordsApplied, this, [this]() {
        // The flag is cleared as it is read, so a change during the next build can set it again.
        // Emptying m_builtFrom makes the queued rebuild gather instead of stopping at an equal
        // stamp.
        if (std::exchange(m_rebuildAfterApply, false)) {
            m_builtFrom.reset();
            scheduleRebuild();
        }
        emit changed();
    });
}

PhoneHistoryModel::~PhoneHistoryModel() = default;

// QML calls this once the properties are set. Until then m_state is null and rebuild() returns
// early, but a filter or search set by a binding has already reached m_rows.
void PhoneHistoryModel::componentComplete() {
    const DesktopPageContext* context = DesktopPageContext::of(this);
    m_root = context ? &context->parts() : nullptr;
    if (!m_root) {
        // The model then stays without state and texts: rebuild() does nothing and roleValue()
        // answers with empty values.
        qWarning("PhoneHistoryModel: made outside the app's window");
        return;
    }
    m_state = m_root->state;
    m_texts = m_root->texts;
    // An access handed in earlier through setAccess is kept; a filled storageSnapshot is the sign
    // of it.
    if (!m_access.storageSnapshot) {
        m_access = DesktopStateAccess::forState(*m_state);
    }
    connect(&m_state->changeBus(), &ChangeBus::changes, this, &PhoneHistoryModel::onStateChanges);
    connect(m_texts, &AppTexts::languageChanged, this, [this]() {
        m_rows->languageChanged();
        // filterChoices and emptyText hold translated words, so QML has to read them again.
        emit changed();
    });
    rebuild();
}

// Only the pointer is kept, so the clock must outlive its use here; null goes back to the system
// clock. The day groups depend on it, hence the forced gather.
void PhoneHistoryModel::setClock(const Clock* clock) {
    m_clock = clock;
    m_builtFrom.reset();
    rebuild();
}

void PhoneHistoryModel::setAccess(DesktopStateAccess access) {
    m_access = std::move(access);
    m_builtFrom.reset();
    rebuild();
}

// Accepts 0 to 4, so the cast below yields a real enum value. Setting the current filter again
// emits nothing, and no rebuild is needed because m_rows applies the kinds itself.
void PhoneHistoryModel::setFilter(int filter) {
    if (filter < 0 || filter >= PhoneHistoryFormat::kFilterCount || filter == static_cast<int>(m_filter)) {
        return;
    }
    m_filter = static_cast<PhoneHistoryFilter>(filter);
    m_rows->setFilter(PhoneHistoryFormat::kindsOf(m_filter));
    emit filterChanged();
    emit changed();
}

void PhoneHistoryModel::setSearchText(const QString& text) {
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    m_rows->setQuery(text);
    emit searchTextChanged();
    emit changed();
}

QVariantList PhoneHistoryModel::filterChoices() const {
    QVariantList out;
    for (int i = 0; i < PhoneHistoryFormat::kFilterCount; ++i) {
        const auto filter = static_cast<PhoneHistoryFilter>(i);
        out.append(QVariantMap{{QStringLiteral("value"), i},
                               {QStringLiteral("label"), t(PhoneHistoryFormat::filterLabelKey(filter))},
                               {QStringLiteral("selected"), filter == m_filter}});
    }
    return out;
}

QString PhoneHistoryModel::emptyText() const {
    // An empty history and a chip or search that hides every record get different texts.
    return t(m_rows->totalCount() == 0 ? QStringLiteral("noTransferRecords") : QStringLiteral("noMatchingRecords"));
}

// Without texts the key itself is returned.
QString PhoneHistoryModel::t(const QString& key) const {
    return m_texts ? m_texts->t(key) : key;
}

void PhoneHistoryModel::toast(const QString& key) const {
    if (m_root) {
        m_root->toasts->show(t(key));
    }
}

// The first call queues a zero timer and later ones return until rebuild() has run, so five
// changes in one turn cost one rebuild. With this object as context, the timer's call is dropped
// if the model is destroyed first.
void PhoneHistoryModel::scheduleRebuild() {
    if (m_rebuildScheduled) {
        return;
    }
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this]() { rebuild(); });
}

void PhoneHistoryModel::rebuild() {
    // Cleared before the early return below, or later calls to scheduleRebuild() would be ignored
    // for good.
    m_rebuildScheduled = false;
    if (!m_state || !m_texts) {
        return;
    }
    const DateTime now = DateTime::nowLocal(m_clock ? *m_clock : Clock::system());
    HistoryLists lists = HistoryLists::of(m_state->history().data());
    // The date is part of the comparison because the day groups move at midnight: the same records
    // built at 23:59 and looked at again at 00:01 must be grouped anew. The stamp is taken here,
    // before the lists are moved away.
    BuiltFrom from{lists.stamp(), now.toLocal().toQDateTime().date(), m_clock};
    if (m_builtFrom && from.stamp == m_builtFrom->stamp && from.today == m_builtFrom->today &&
        from.clock == m_builtFrom->clock) {
        // The records are the same; what rows show from elsewhere (receive folders, files) may not be.
        m_rows->refreshRoles({HistoryRows::DetailRole, HistoryRows::PictureSourceRole});
        emit changed();
        return;
    }
    // The moment is captured by value, so all rows of one build are grouped against the same day,
    // even if midnight passes meanwhile.
    m_rows->setSectionOf([now](const TransferMessage& message) {
        return static_cast<int>(PhoneHistoryFormat::dayOf(message.timestamp, now));
    });
    // Read before the next line moves the lists into the gather function.
    const qsizetype count = lists.count();
    // The function owns its lists and refers to neither the model nor the state, as it may run on
    // a worker.
    HistoryRows::Gather gather = [lists = std::move(lists)]() { return lists.gather(); };
    // Set when the records are requested, not when they arrive. Changes in between are caught by
    // the building() test in onStateChanges.
    m_builtFrom = std::move(from);
    m_rows->requestRecords(std::move(gather), count);
}

void PhoneHistoryModel::onStateChanges(StateChanges what) {
    if (!what.testAnyFlags(StateChange::messages | StateChange::progress | StateChange::storage | StateChange::files)) {
        return;
    }
    // A step of one record (its bytes and sizes stay, so its day does too) is drawn in place.
    if (!m_builtFrom || !HistoryLists::stepNamed(m_state->changeBus(), m_state->history(), *m_rows)) {
        // Reached when nothing was built yet or when stepNamed could not draw the change in place.
        if (m_rows->building()) {
            m_rebuildAfterApply = true; // the records on their way are gathered once more, once
            return;
        }
        // Without this the queued rebuild could find an equal stamp and leave the rows as they
        // are.
        m_builtFrom.reset();
        scheduleRebuild();
    } else if (what.testAnyFlags(StateChange::messages | StateChange::storage | StateChange::files)) {
        // A change of progress alone queues nothing, because the step has already redrawn its row.
        scheduleRebuild(); // the same records: only what rows show from elsewhere is read again
    }
}

// Reads m_texts unchecked, so callers must test it first, as roleValue() does. A folder shows its
// file counts, another record its saved place if there is one, and otherwise the kind stands
// alone.
QString PhoneHistoryModel::detail(const TransferMessage& message) const {
    const AppTexts& texts = *m_texts;
    const QString kindLabel = DesktopFormat::kindLabel(texts, message);
    if (!message.folderFiles.isEmpty()) {
        return kindLabel + QStringLiteral(" · ") +
               texts.transferFileSummary(message.completedFileCount(), message.failedFileCount(),
                                         message.folderFiles.size());
    }
    if (const QString saved = BubbleTexts::savedLine(texts, message, m_access.savedLocationLabelFor);
        !saved.isEmpty()) {
        return kindLabel + QStringLiteral(" · ") + saved;
    }
    return kindLabel;
}

QVariant PhoneHistoryModel::roleValue(const TransferMessage& message, int role) const {
    if (!m_texts || !m_state) {
        return {};
    }
    const AppTexts& texts = *m_texts;
    const bool outgoing = message.direction == TransferDirection::outgoing;
    switch (role) {
    case HistoryRows::TitleRole:
        // A record without a text body gets the general title, and a long one is cut to
        // kLineChars.
        if (message.kind == TransferKind::text) {
            return BoundedText::cut(message.text.value_or(t(QStringLiteral("textMessage"))), BoundedText::kLineChars);
        }
        // An image group's title goes before the file name; the kind label is the last resort.
        if (const std::optional<QString> group = HistoryRowTexts::imageGroupTitle(texts, message)) {
            return *group;
        }
        return BoundedText::cut(message.fileName.value_or(DesktopFormat::kindLabel(texts, message)),
                                BoundedText::kLineChars);
    case HistoryRows::KindLabelRole:
        return DesktopFormat::kindLabel(texts, message);
    case HistoryRows::SubtitleRole: {
        // The id "unknown" marks a peer without identity and is shown as a translated phrase
        // instead.
        const QString peer =
            message.contactId == QLatin1String(kUnknownPeer) ? t(QStringLiteral("unknownDevice")) : message.contactId;
        return outgoing ? texts.sentTo(peer) : texts.fromPeer(peer);
    }
    case HistoryRows::DetailRole:
        return detail(message);
    case HistoryRows::StatusTextRole:
        return t(PhoneHistoryFormat::statusKey(message.status, outgoing));
    case HistoryRows::ClockTextRole:
        return SharedFormat::clockText(message.timestamp);
    case HistoryRows::CanOpenRole:
        return PhoneHistoryFormat::canOpen(message);
    case HistoryRows::CanDeleteRole:
        return m_state->canDeleteMessage(message);
    case HistoryRows::TintRole:
        return PhoneHistoryFormat::tint(message);
    case HistoryRows::PictureSourceRole:
        return HistoryRowTexts::pictureSource(m_root ? m_root->images : nullptr, message);
    // Uses the same status key as StatusTextRole, so the spoken and the shown status agree.
    case HistoryRows::AccessibleNameRole:
        return HistoryRowTexts::mediaName(texts, message) + QStringLiteral(", ") +
               t(PhoneHistoryFormat::statusKey(message.status, outgoing));
    default:
        return {};
    }
}

void PhoneHistoryModel::openRecord(const QString& id) {
    if (const TransferMessage* message = m_rows->messageById(id)) {
        // The record is copied into the coroutine, so it stays valid when the rows are rebuilt
        // during the wait.
        openMessage(*message); // runs on to its end; the model's token decides the toast
    }
}

void PhoneHistoryModel::deleteRecord(const QString& id) {
    if (const TransferMessage* message = m_rows->messageById(id)) {
        confirmDelete(*message);
    }
}

// Values other than these three are ignored.
void PhoneHistoryModel::menuAction(const QString& value) {
    if (value == QLatin1String("refresh")) {
        refresh();
    } else if (value == QLatin1String("cache")) {
        clearCache();
    } else if (value == QLatin1String("clear")) {
        confirmClearHistory();
    }
}

QCoro::Task<void> PhoneHistoryModel::openMessage(TransferMessage message) {
    if (!m_root || !m_access.openMessageFile || !PhoneHistoryFormat::canOpen(message)) {
        co_return;
    }
    // Taken before the wait, because afterwards it alone tells whether the members may still be
    // read.
    const auto alive = m_alive.token();
    QCoro::Task<bool> opening = m_access.openMessageFile(std::move(message));
    const bool opened = co_await opening;
    // The token is tested first, since m_pageShown belongs to a model that may be gone. A failure
    // is not reported on a page that is no longer shown.
    if (alive && !opened && m_pageShown) {
        toast(QStringLiteral("cannotOpenFile"));
    }
}

QCoro::Task<void> PhoneHistoryModel::confirmDelete(TransferMessage message) {
    // A running transfer is not deleted from under itself.
    if (!m_root || !m_state->canDeleteMessage(message)) {
        co_return;
    }
    const auto alive = m_alive.token();
    AppState* state = m_state;
    QCoro::Task<bool> asking = m_root->confirmation->ask(
        t(QStringLiteral("delete")), t(QStringLiteral("deleteMessageConfirm")), t(QStringLiteral("delete")), true);
    const bool yes = co_await asking;
    // The user may answer long after the question was put, when the model is gone or the state
    // disposed; either drops the deletion.
    if (!alive || !yes || state->isDisposed()) {
        co_return;
    }
    // The phone removes the record together with its files.
    QCoro::Task<void> deleting = state->deleteMessageLocally(std::move(message));
    // Nothing of the model is used after this wait, so the token is not tested again.
    co_await deleting;
}

QCoro::Task<void> PhoneHistoryModel::refresh() {
    if (!m_state) {
        co_return;
    }
    const auto alive = m_alive.token();
    QCoro::Task<void> refreshing = m_state->refreshStorageStats();
    co_await refreshing;
    // The toast is skipped when the user has left the page, though the refresh itself has run to
    // its end.
    if (alive && m_pageShown) {
        toast(QStringLiteral("historyRefreshed"));
    }
}

QCoro::Task<void> PhoneHistoryModel::clearCache() {
    // Tests the operation itself and not m_root, as an access set from outside may lack it.
    if (!m_access.clearCache) {
        co_return;
    }
    const auto alive = m_alive.token();
    QCoro::Task<void> clearing = m_access.clearCache();
    co_await clearing;
    if (alive && m_pageShown) {
        toast(QStringLiteral("cacheCleared"));
    }
}

QCoro::Task<void> PhoneHistoryModel::confirmClearHistory() {
    if (!m_root || !m_pageShown) {
        co_return;
    }
    const auto alive = m_alive.token();
    AppState* state = m_state;
    QCoro::Task<bool> asking = m_root->confirmation->ask(
        t(QStringLiteral("clearHistory")), t(QStringLiteral("clearHistoryWarning")), t(QStringLiteral("clear")), true);
    const bool yes = co_await asking;
    // Unlike confirmDelete, a yes counts only while the page is still shown, so leaving the page
    // with the question open cancels the clearing.
    if (!alive || !yes || !m_pageShown || state->isDisposed()) {
        co_return;
    }
    QCoro::Task<void> clearing = state->clearHistory();
    co_await clearing;
    if (alive && m_pageShown) {
        toast(QStringLiteral("historyCleared"));
    }
}
