/*
 * Feeds the phone frame from the app state and hands its layout questions to static helpers. The
 * unread count and scan switch are read live from the state, while the pair last announced is kept
 * only to filter out changes that would alter neither. The two settable numbers belong to the
 * frame and signal only on a real change.
 */
#include "app/phone/phone_shell_model.h"

#include "app/phone/phone_format.h"
#include "app/phone/phone_geometry.h"
#include "app/phone/phone_session.h"
#include "app/views/on_state_changes.h"
#include "state/app_state.h"

PhoneShellModel::PhoneShellModel(AppState& state, QObject* parent)
    : QObject(parent), m_state(state),
      m_phoneSession(PhoneSession::isPhoneSession(QProcessEnvironment::systemEnvironment())) {
    // Announced only when the badge or the scan switch would show something else.
    onStateChanges(m_state, this, StateChange::counts | StateChange::contacts | StateChange::peers, [this]() {
        const std::pair<int, bool> now{unreadCount(), scanning()};
        if (now != m_shown) {
            // Stored before the signal, so a change set off by a listener is compared with the new
            // pair.
            m_shown = now;
            emit stateChanged();
        }
    });
    // Without this start value the pair would be {0, false}, and starting with 3 unread would make
    // the first unrelated change announce itself.
    m_shown = {unreadCount(), scanning()};
}

int PhoneShellModel::unreadCount() const {
    return m_state.totalUnreadCount();
}

bool PhoneShellModel::scanning() const {
    return m_state.isScanning();
}

void PhoneShellModel::setTimeScale(qreal scale) {
    if (scale != m_timeScale) {
        m_timeScale = scale;
        emit timeScaleChanged();
    }
}

void PhoneShellModel::setBottomClearance(qreal clearance) {
    if (clearance != m_bottomClearance) {
        m_bottomClearance = clearance;
        emit bottomClearanceChanged();
    }
}

QString PhoneShellModel::badgeText(int count) {
    return PhoneFormat::badgeText(count);
}

qreal PhoneShellModel::menuWidth(int actions) {
    return PhoneGeometry::menuWidth(actions);
}

QRectF PhoneShellModel::menuRect(int actions, qreal x, qreal y, qreal screenWidth, qreal screenHeight, qreal topInset,
                                 qreal bottomInset) {
    return PhoneGeometry::menuRect(actions, QPointF(x, y), QSizeF(screenWidth, screenHeight), topInset, bottomInset);
}

QRectF PhoneShellModel::tabPillRect(int index, int tabs, qreal barWidth) {
    return PhoneGeometry::tabPillRect(index, tabs, barWidth);
}
