#pragma once

#include <QObject>
#include <QRectF>
#include <QString>
#include <utility>

class AppState;

// What the phone frame shows of the state, and its placement rules, exposed to QML as the
// "PhoneShell" singleton: whether this is a phone shell's session, the chats tab's badge and the
// floating pieces' geometry.
class PhoneShellModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneShellModel)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY stateChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY stateChanged)
    Q_PROPERTY(qreal timeScale READ timeScale WRITE setTimeScale NOTIFY timeScaleChanged)
    // A phone shell's session: the home shell shows the phone frame (read once at start).
    Q_PROPERTY(bool phoneSession READ phoneSession CONSTANT)
    // What the frame's floating tab bar takes at the bottom of the window while it is shown (0
    // otherwise); the window's transient messages float above it.
    Q_PROPERTY(qreal bottomClearance READ bottomClearance WRITE setBottomClearance NOTIFY bottomClearanceChanged)

public:
    explicit PhoneShellModel(AppState& state, QObject* parent = nullptr);

    int unreadCount() const;
    bool scanning() const;
    bool phoneSession() const { return m_phoneSession; }
    qreal bottomClearance() const { return m_bottomClearance; }
    void setBottomClearance(qreal clearance);
    // Scales the frame's animations (tests run them faster or at once).
    qreal timeScale() const { return m_timeScale; }
    void setTimeScale(qreal scale);

    Q_INVOKABLE static QString badgeText(int count);
    Q_INVOKABLE static qreal menuWidth(int actions);
    Q_INVOKABLE static QRectF menuRect(int actions, qreal x, qreal y, qreal screenWidth, qreal screenHeight,
                                       qreal topInset, qreal bottomInset);
    Q_INVOKABLE static QRectF tabPillRect(int index, int tabs, qreal barWidth);

signals:
    void stateChanged();
    void timeScaleChanged();
    void bottomClearanceChanged();

private:
    AppState& m_state;
    std::pair<int, bool> m_shown; // the unread count and the scan switch last announced
    qreal m_timeScale = 1.0;
    bool m_phoneSession = false;
    qreal m_bottomClearance = 0;
};
