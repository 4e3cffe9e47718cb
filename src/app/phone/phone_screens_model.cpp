/*
 * Ties a phone screen to the window's shared state and passes radar and title questions on to
 * static helpers. The state arrives in componentComplete(); before that, or outside the app's
 * window, the profile readers give defaults and the actions return early. A name or signature edit
 * takes one path: the trimmed text goes into a copy of shownProfile(), the copy becomes the draft
 * and is announced, and then the state receives the same copy.
 */
#include "app/phone/phone_screens_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/localization/app_texts.h"
#include "app/phone/accent_title.h"
#include "app/phone/phone_radar_geometry.h"
#include "app/views/on_state_changes.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "state/settings/profile_store.h"

PhoneScreensModel::PhoneScreensModel(QObject* parent) : QObject(parent) {}

PhoneScreensModel::~PhoneScreensModel() = default;

// QML calls this after it has built the element, so the page context is looked up here and not in
// the constructor. Without a context both pointers stay null, which the other methods check for.
void PhoneScreensModel::componentComplete() {
    const DesktopPageContext* context = DesktopPageContext::of(this);
    m_root = context ? &context->parts() : nullptr;
    if (!m_root) {
        qWarning("PhoneScreensModel: made outside the app's window");
        return;
    }
    m_state = m_root->state;
    onStateChanges(*m_state, this,
                   StateChange::profile | StateChange::settings | StateChange::contacts | StateChange::peers |
                       StateChange::storage,
                   [this]() { emit changed(); });
    // Bindings read before this point saw the null-state defaults; this makes them read again.
    emit changed();
}

bool PhoneScreensModel::networkPermissionDenied() const {
    return m_state && m_state->networkPermissionDenied();
}

QString PhoneScreensModel::linkId() const {
    return m_state ? m_state->profile().linkId : QString();
}

UserProfile PhoneScreensModel::shownProfile() const {
    // Once set, the draft is both what the editor shows and the base of the next save, so a
    // signature saved after a name carries the new name along.
    if (m_draft) {
        return *m_draft;
    }
    return m_state ? m_state->profile() : UserProfile{};
}

double PhoneScreensModel::radarSide(double width, double height) {
    return PhoneRadarGeometry::side(width, height);
}

QSizeF PhoneScreensModel::radarBox(double width, double height) {
    return PhoneRadarGeometry::box(width, height);
}

QPointF PhoneScreensModel::markerOffset(int index, double side) {
    return PhoneRadarGeometry::markerOffset(index, side);
}

QVariantList PhoneScreensModel::markerOffsets(int count, double side, double markerWidth, double roomAbove,
                                              double roomBelow) {
    QVariantList out;
    for (const QPointF& offset : PhoneRadarGeometry::markerOffsets(count, side, markerWidth, roomAbove, roomBelow)) {
        out.append(offset);
    }
    return out;
}

double PhoneScreensModel::markerSpan(double markerWidth) {
    return PhoneRadarGeometry::markerSpan(markerWidth);
}

double PhoneScreensModel::markerOpacity(int index) {
    return PhoneRadarGeometry::markerOpacity(index);
}

double PhoneScreensModel::markerWidth(double screenWidth) {
    return PhoneRadarGeometry::markerWidth(screenWidth);
}

int PhoneScreensModel::accentStart(const QString& title) {
    return AccentTitle::accentStart(title);
}

void PhoneScreensModel::toast(const QString& key) const {
    if (m_root) {
        m_root->toasts->show(m_root->texts->t(key));
    }
}

void PhoneScreensModel::copyLinkId() {
    if (!m_state) {
        return;
    }
    QGuiApplication::clipboard()->setText(m_state->profile().linkId);
    // The copy itself happens either way; only the message depends on the page being shown.
    if (m_pageShown) {
        toast(QStringLiteral("linkIdCopied"));
    }
}

void PhoneScreensModel::updateDraft(const UserProfile& profile) {
    m_draft = profile;
    emit changed();
}

void PhoneScreensModel::saveName(const QString& text) {
    // Cut as the stored and announced name is, so the editor never shows a name that was not saved.
    const QString name = ProfileStore::cappedName(text.trimmed());
    // Blank text returns before the draft is touched, so the editor keeps the name it had.
    if (name.isEmpty() || !m_state) {
        return;
    }
    const UserProfile profile = shownProfile().copyWith({.name = name});
    updateDraft(profile);
    m_state->updateProfile(profile);
}

// Unlike the name, the signature is trimmed but not capped here.
void PhoneScreensModel::saveSignature(const QString& text) {
    const QString signature = text.trimmed();
    if (signature.isEmpty() || !m_state) {
        return;
    }
    const UserProfile profile = shownProfile().copyWith({.signature = signature});
    updateDraft(profile);
    m_state->updateProfile(profile);
}

void PhoneScreensModel::avatarSheetClosed(const QString& result) {
    if (result == QLatin1String(kCustomAvatar)) {
        pickAvatar();
    }
}

QCoro::Task<void> PhoneScreensModel::pickAvatar() {
    if (!m_state) {
        co_return;
    }
    // Taken before the wait, because the model may be destroyed while the picker is open.
    // Afterwards the token is tested first, and the short-circuit keeps a dead model's coroutine
    // from going on to the state.
    const auto alive = m_alive.token();
    AppState* state = m_state;
    QCoro::Task<bool> picking = state->pickCustomAvatar();
    const bool picked = co_await picking;
    if (!alive || state->isDisposed()) {
        co_return;
    }
    if (picked) {
        updateDraft(state->profile()); // the state saved and announced it already
    } else {
        toast(QStringLiteral("noAvatarSelected"));
    }
}
