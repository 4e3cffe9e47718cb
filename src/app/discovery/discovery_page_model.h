#pragma once

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include "utils/async_guard.h"

class DiscoveryPageSource;

// The discovery page's logic: the scanning switch, the device count, the cards of the first
// three devices matching the search (with their link states) and a card's click, which connects when needed, selects
// the device's conversation and asks the shell for its chats page.
class DiscoveryPageModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DiscoveryPageModel)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)

public:
    // Cards the radar has places for; further devices only count.
    static constexpr int kMaxCards = 3;

    explicit DiscoveryPageModel(DiscoveryPageSource& source, QObject* parent = nullptr);
    ~DiscoveryPageModel() override;

    bool scanning() const { return m_scanning; }
    int deviceCount() const { return m_deviceCount; }
    QVariantList cards() const { return m_cards; }
    // Cards show only the devices whose name, device name or address contain the text.
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    // Another source (a test's); the page reads it at once.
    void setSource(DiscoveryPageSource& source);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggleScanning();
    Q_INVOKABLE void openCard(const QString& id);
    QCoro::Task<void> openCardAsync(QString id);
    // The phone's tap: a device that is connecting is not skipped, the tap joins its attempt;
    // once linked the device's conversation is selected and `deviceOpened` names it. While a tap
    // waits, its device's card says "joining".
    Q_INVOKABLE void joinCard(const QString& id);
    QCoro::Task<void> joinCardAsync(QString id);

    // The side of the radar for the space given (see RadarGeometry).
    Q_INVOKABLE static double radarSide(double width, double height);
    Q_INVOKABLE static QSizeF radarBox(double width, double height);
    Q_INVOKABLE static QSizeF radarDisc(double width, double height);
    Q_INVOKABLE static QPointF peerOffset(int index, double side);

signals:
    void changed();
    // The shell should show its chats page (the device's conversation is selected).
    void showChats();
    // A device tapped on the phone radar is linked and its conversation selected.
    void deviceOpened(const QString& id);

private:
    DiscoveryPageSource* m_source;
    bool m_scanning = false;
    int m_deviceCount = 0;
    QVariantList m_cards;
    bool m_announced = false; // the figures above were announced at least once
    QString m_searchText;
    // Taps waiting for a link, by device.
    QHash<QString, int> m_joining;
    AliveFlag m_alive;
};
