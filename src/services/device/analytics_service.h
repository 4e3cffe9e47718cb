#pragma once

#include <cstdint>

#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

// Transfer milestones and taps on the maker's other apps as analytics events with small, cleaned
// parameter maps. Events are logged only when the app-services backend is ready, which this system
// never makes it, so every operation completes at once. Callers do not wait for the tasks.
class AnalyticsService final {
public:
    // Longest parameter text the backend keeps.
    static constexpr int kMaxTextLength = 40;
    // Sizes above this are reported as this (the backend's integer range).
    static constexpr std::int64_t kMaxReportedBytes = 2'000'000'000;

    static inline const QString kTransferStartedEvent = QStringLiteral("transfer_started");
    static inline const QString kTransferSucceededEvent = QStringLiteral("transfer_succeeded");
    static inline const QString kTransferFailedEvent = QStringLiteral("transfer_failed");
    static inline const QString kMoreAppClickedEvent = QStringLiteral("more_app_clicked");
    static inline const QString kServicesStartedEvent = QStringLiteral("lan_services_started");
    static inline const QString kPeerSeenEvent = QStringLiteral("peer_seen");

    // The stand-in for the backend keeps the newest events in memory only; nothing leaves the machine.
    static constexpr int kMaxRecordedEvents = 200;
    struct RecordedEvent {
        QString event;
        QVariantMap parameters; // as the backend would get them, cleaned
    };

    AnalyticsService() = delete;

    static QCoro::Task<> transferStarted(QString kindName, std::int64_t bytes);
    static QCoro::Task<> transferSucceeded(QString kindName, QString directionName);
    static QCoro::Task<> transferFailed(QString kindName, QString directionName, QString reason);
    static QCoro::Task<> moreAppClicked(QString appKey);

    // The parameter maps the operations log.
    static QVariantMap transferStartedParameters(const QString& kindName, std::int64_t bytes);
    static QVariantMap transferSucceededParameters(const QString& kindName, const QString& directionName);
    static QVariantMap transferFailedParameters(const QString& kindName, const QString& directionName,
                                                const QString& reason);
    static QVariantMap moreAppClickedParameters(const QString& appKey);

    // Trimmed, "unknown" when empty, cut to the first 40 UTF-16 units.
    static QString _sanitize(const QString& text);
    // Logs one event when the backend is ready; text values are cleaned first. Every event is also
    // kept in the local record, ready or not.
    static QCoro::Task<> _log(QString event, QVariantMap parameters = {});
    static QVariantMap _cleanParameters(QVariantMap parameters);

    // The local record, oldest first (on the event loop's thread only).
    static QList<RecordedEvent> recordedEvents();
    static void clearRecordedEvents();
};
