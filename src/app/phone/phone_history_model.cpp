#include "app/phone/phone_history_model.h"

#include <QTimer>
#include <QVariantMap>
#include <iterator>

#include "app/chats/bubble_texts.h"
#include "app/desktop/desktop_format.h"
#include "app/desktop/history/history_row_texts.h"
#include "app/localization/app_texts.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "utils/clock.h"
#include "widgets/shared_format.h"

namespace {

constexpr PhoneHistoryDay kDays[] = {PhoneHistoryDay::today, PhoneHistoryDay::yesterday, PhoneHistoryDay::earlier};
constexpr const char* kUnknownPeer = "unknown";

} // namespace

PhoneHistoryModel::PhoneHistoryModel(QObject* parent) : QObject(parent) {}

PhoneHistoryModel::~PhoneHistoryModel() = default;

void PhoneHistoryModel::componentComplete() {
    const DesktopPageContext* context = DesktopPageContext::of(this);
    m_root = context ? &context->parts() : nullptr;
    if (!m_root) {
        qWarning("PhoneHistoryModel: made outside the app's window");
        return;
    }
    m_state = m_root->state;
    m_texts = m_root->texts;
    if (!m_access.storageSnapshot) {
        m_access = DesktopStateAccess::forState(*m_state);
    }
    connect(m_state, &AppState::changed, this, &PhoneHistoryModel::scheduleRebuild);
    connect(m_texts, &AppTexts::languageChanged, this, &PhoneHistoryModel::rebuild);
    rebuild();
}

void PhoneHistoryModel::setClock(const Clock* clock) {
    m_clock = clock;
    rebuild();
}

void PhoneHistoryModel::setAccess(DesktopStateAccess access) {
    m_access = std::move(access);
    rebuild();
}

void PhoneHistoryModel::setFilter(int filter) {
    if (filter < 0 || filter >= PhoneHistoryFormat::kFilterCount || filter == static_cast<int>(m_filter)) {
        return;
    }
    m_filter = static_cast<PhoneHistoryFilter>(filter);
    emit filterChanged();
    rebuild();
}

void PhoneHistoryModel::setSearchText(const QString& text) {
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    emit searchTextChanged();
    rebuild();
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
    return t(m_records.isEmpty() ? QStringLiteral("noTransferRecords") : QStringLiteral("noMatchingRecords"));
}

QString PhoneHistoryModel::t(const QString& key) const {
    return m_texts ? m_texts->t(key) : key;
}

void PhoneHistoryModel::toast(const QString& key) const {
    if (m_root) {
        m_root->toasts->show(t(key));
    }
}

QList<TransferMessage> PhoneHistoryModel::filteredItems(const QList<TransferMessage>& records) const {
    const QString query = m_searchText.trimmed().toLower();
    QList<TransferMessage> out;
    for (const TransferMessage& message : records) {
        if (!PhoneHistoryFormat::admits(m_filter, message.kind)) {
            continue;
        }
        if (!query.isEmpty()) {
            const QString kindLabel = m_texts ? DesktopFormat::kindLabel(*m_texts, message) : QString();
            if (!PhoneHistoryFormat::searchText(message, kindLabel).contains(query)) {
                continue;
            }
        }
        out.append(message);
    }
    return out;
}

void PhoneHistoryModel::scheduleRebuild() {
    if (m_rebuildScheduled) {
        return;
    }
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this]() { rebuild(); });
}

void PhoneHistoryModel::rebuild() {
    m_rebuildScheduled = false;
    if (!m_state || !m_texts) {
        return;
    }
    m_records = m_state->historyMessages();
    const QList<TransferMessage> shown = filteredItems(m_records);
    const DateTime now = DateTime::nowLocal(m_clock ? *m_clock : Clock::system());
    QVariantList byDay[std::size(kDays)];
    for (const TransferMessage& message : shown) {
        byDay[static_cast<int>(PhoneHistoryFormat::dayOf(message.timestamp, now))].append(rowFor(message));
    }
    m_groups.clear();
    for (const PhoneHistoryDay day : kDays) {
        QVariantList& rows = byDay[static_cast<int>(day)];
        if (!rows.isEmpty()) {
            m_groups.append(QVariantMap{{QStringLiteral("title"), t(PhoneHistoryFormat::dayTitleKey(day))},
                                        {QStringLiteral("rows"), rows}});
        }
    }
    m_shownCount = static_cast<int>(shown.size());
    emit changed();
}

QVariantMap PhoneHistoryModel::rowFor(const TransferMessage& message) const {
    const AppTexts& texts = *m_texts;
    const bool outgoing = message.direction == TransferDirection::outgoing;
    const bool failed = HistoryRowTexts::endedBadly(message.status);
    const QString kindLabel = DesktopFormat::kindLabel(texts, message);
    const QString status = t(PhoneHistoryFormat::statusKey(message.status, outgoing));

    QString title;
    if (message.kind == TransferKind::text) {
        title = message.text.value_or(t(QStringLiteral("textMessage")));
    } else {
        title = message.fileName.value_or(kindLabel);
    }
    const QString peer =
        message.contactId == QLatin1String(kUnknownPeer) ? t(QStringLiteral("unknownDevice")) : message.contactId;
    QString detail = kindLabel;
    if (!message.folderFiles.isEmpty()) {
        detail +=
            QStringLiteral(" · ") + texts.transferFileSummary(message.completedFileCount(), message.failedFileCount(),
                                                              message.folderFiles.size());
    } else if (const QString saved = BubbleTexts::savedLine(texts, message, m_access.savedLocationLabelFor);
               !saved.isEmpty()) {
        detail += QStringLiteral(" · ") + saved;
    }
    const bool isImage = message.kind == TransferKind::image;
    const bool isVideo = message.kind == TransferKind::video;
    const QString mediaName =
        message.fileName.value_or(t(isVideo ? QStringLiteral("videos") : QStringLiteral("images")));
    return QVariantMap{
        {QStringLiteral("id"), message.id},
        {QStringLiteral("contactId"), message.contactId},
        {QStringLiteral("title"), title},
        {QStringLiteral("failed"), failed},
        {QStringLiteral("outgoing"), outgoing},
        {QStringLiteral("subtitle"), outgoing ? texts.sentTo(peer) : texts.fromPeer(peer)},
        {QStringLiteral("detail"), detail},
        {QStringLiteral("clock"), SharedFormat::clockText(message.timestamp)},
        {QStringLiteral("status"), status},
        {QStringLiteral("canOpen"), PhoneHistoryFormat::canOpen(message)},
        {QStringLiteral("canDelete"), m_state->canDeleteMessage(message)},
        {QStringLiteral("hasFolderFiles"), !message.folderFiles.isEmpty()},
        {QStringLiteral("kindIcon"), HistoryRowTexts::kindIcon(message.kind)},
        {QStringLiteral("tint"), PhoneHistoryFormat::tint(message)},
        {QStringLiteral("isImage"), isImage},
        {QStringLiteral("isVideo"), isVideo},
        {QStringLiteral("picture"), HistoryRowTexts::pictureSource(m_root ? m_root->images : nullptr, message)},
        {QStringLiteral("accessibleName"), mediaName + QStringLiteral(", ") + status},
    };
}

const TransferMessage* PhoneHistoryModel::find(const QString& id) const {
    for (const TransferMessage& message : m_records) {
        if (message.id == id) {
            return &message;
        }
    }
    return nullptr;
}

void PhoneHistoryModel::openRecord(const QString& id) {
    if (const TransferMessage* message = find(id)) {
        openMessage(*message); // runs on to its end; the model's token decides the toast
    }
}

void PhoneHistoryModel::deleteRecord(const QString& id) {
    if (const TransferMessage* message = find(id)) {
        confirmDelete(*message);
    }
}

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
    const auto alive = m_alive.token();
    QCoro::Task<bool> opening = m_access.openMessageFile(std::move(message));
    const bool opened = co_await opening;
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
    if (!alive || !yes || state->isDisposed()) {
        co_return;
    }
    // The phone removes the record together with its files.
    QCoro::Task<void> deleting = state->deleteMessageLocally(std::move(message));
    co_await deleting;
}

QCoro::Task<void> PhoneHistoryModel::refresh() {
    if (!m_state) {
        co_return;
    }
    const auto alive = m_alive.token();
    QCoro::Task<void> refreshing = m_state->refreshStorageStats();
    co_await refreshing;
    if (alive && m_pageShown) {
        toast(QStringLiteral("historyRefreshed"));
    }
}

QCoro::Task<void> PhoneHistoryModel::clearCache() {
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
    if (!alive || !yes || !m_pageShown || state->isDisposed()) {
        co_return;
    }
    QCoro::Task<void> clearing = state->clearHistory();
    co_await clearing;
    if (alive && m_pageShown) {
        toast(QStringLiteral("historyCleared"));
    }
}
