/*
 * Turns transfer milestones and app clicks into named events with small parameter maps. Each
 * operation builds its map with the matching parameter function and hands it to _log, which stores
 * the event in an in-process list and then stops at the readiness check it shares with
 * CrashReportingService. QCoro tasks start eagerly, so the event is already recorded when the
 * operation returns.
 */
#include "services/device/analytics_service.h"

#include <algorithm>

#include "services/device/crash_reporting_service.h"

QCoro::Task<> AnalyticsService::transferStarted(QString kindName, std::int64_t bytes) {
    return _log(kTransferStartedEvent, transferStartedParameters(kindName, bytes));
}

QCoro::Task<> AnalyticsService::transferSucceeded(QString kindName, QString directionName) {
    return _log(kTransferSucceededEvent, transferSucceededParameters(kindName, directionName));
}

QCoro::Task<> AnalyticsService::transferFailed(QString kindName, QString directionName, QString reason) {
    return _log(kTransferFailedEvent, transferFailedParameters(kindName, directionName, reason));
}

QCoro::Task<> AnalyticsService::moreAppClicked(QString appKey) {
    return _log(kMoreAppClickedEvent, moreAppClickedParameters(appKey));
}

QVariantMap AnalyticsService::transferStartedParameters(const QString& kindName, std::int64_t bytes) {
    // The clamp reports a size of -1 as 0 and one of 3,000,000,000 as 2,000,000,000.
    return _cleanParameters({
        {QStringLiteral("kind"), kindName},
        {QStringLiteral("bytes"), static_cast<qlonglong>(std::clamp<std::int64_t>(bytes, 0, kMaxReportedBytes))},
    });
}

QVariantMap AnalyticsService::transferSucceededParameters(const QString& kindName, const QString& directionName) {
    return _cleanParameters({
        {QStringLiteral("kind"), kindName},
        {QStringLiteral("direction"), directionName},
    });
}

QVariantMap AnalyticsService::transferFailedParameters(const QString& kindName, const QString& directionName,
                                                       const QString& reason) {
    return _cleanParameters({
        {QStringLiteral("kind"), kindName},
        {QStringLiteral("direction"), directionName},
        {QStringLiteral("reason"), reason},
    });
}

QVariantMap AnalyticsService::moreAppClickedParameters(const QString& appKey) {
    return _cleanParameters({{QStringLiteral("app"), appKey}});
}

QString AnalyticsService::_sanitize(const QString& text) {
    // Trimming comes before the emptiness test, so text made only of spaces also becomes
    // "unknown".
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("unknown");
    return trimmed.left(kMaxTextLength);
}

QVariantMap AnalyticsService::_cleanParameters(QVariantMap parameters) {
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        // Numbers such as "bytes" keep their type; turning them into text would lose them as
        // numeric parameters.
        if (it.value().typeId() == QMetaType::QString) {
            it.value() = _sanitize(it.value().toString());
        }
    }
    return parameters;
}

namespace {

QList<AnalyticsService::RecordedEvent>& localRecord() {
    // Built on first use, so its construction does not depend on the order in which other statics
    // are initialised.
    static QList<AnalyticsService::RecordedEvent> record;
    return record;
}

} // namespace

QList<AnalyticsService::RecordedEvent> AnalyticsService::recordedEvents() {
    return localRecord();
}

void AnalyticsService::clearRecordedEvents() {
    localRecord().clear();
}

QCoro::Task<> AnalyticsService::_log(QString event, QVariantMap parameters) {
    // Cleaned here too, because _log can be called directly with a raw map.
    const QVariantMap cleaned = _cleanParameters(std::move(parameters));
    QList<RecordedEvent>& record = localRecord();
    // Dropping the oldest event before the append keeps the list at 200 entries or fewer.
    if (record.size() >= kMaxRecordedEvents) record.removeFirst();
    record.append({event, cleaned});
    if (!CrashReportingService::_ready()) co_return;
    // No backend is linked into this build; a ready backend would log the event here.
}
