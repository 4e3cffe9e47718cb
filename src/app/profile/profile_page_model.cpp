/*
 * Serves the profile page and its dialogs: it reads fields live from the state, writes edits back
 * as a set of changes over the current profile, and runs the picker, the decoding and the join
 * question as coroutines. A pick and a drop share one busy flag and both end in takePicked(),
 * which holds the picture until saveAvatar() stores it. Since a wait can outlast the dialog or the
 * model, each of the two checks a life token and the dialog's generation before it touches a
 * member again.
 */
#include "app/profile/profile_page_model.h"

#include <QFuture>
#include <QtConcurrent>
#include <exception>

#include <qcoro/qcorofuture.h>

#include "app/app_frame.h"
#include "app/localization/app_texts.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/on_state_changes.h"
#include "app/views/toast_host.h"
#include "app/views/view_presence.h"
#include "branding/app_links.h"
#include "services/device/analytics_service.h"
#include "state/app_state.h"
#include "state/settings/profile_store.h"

// The services are held by reference, so they must outlive this model.
ProfilePageModel::ProfilePageModel(AppState& state, AppFrame& frame, ConfirmationDialog& confirm, ToastHost& toasts,
                                   const AppTexts& texts, QObject* parent)
    : QObject(parent), m_state(state), m_frame(frame), m_confirm(confirm), m_toasts(toasts), m_texts(texts) {
    onStateChanges(m_state, this, StateChange::profile | StateChange::settings, [this]() { emit changed(); });
}

ProfilePageModel::~ProfilePageModel() = default;

QString ProfilePageModel::name() const {
    return m_state.profile().name;
}
QString ProfilePageModel::signature() const {
    return m_state.profile().signature;
}
QString ProfilePageModel::linkId() const {
    return m_state.profile().linkId;
}
QString ProfilePageModel::avatarAsset() const {
    return m_state.profile().avatarAsset;
}
QString ProfilePageModel::avatarImageBase64() const {
    return m_state.profile().avatarImageBase64;
}
int ProfilePageModel::maxNameLength() {
    return ProfileStore::kMaxNameLength;
}

// Compares with the texts the dialog opened with, not with the current profile. Opened with "Ann"
// and "Hi", the texts " Ann " and "" leave the name out and set the signature to empty: a
// signature can be cleared, a name cannot.
UserProfileChanges ProfilePageModel::profileChanges(const QString& openedName, const QString& openedSignature,
                                                    const QString& nameText, const QString& signatureText) {
    UserProfileChanges changes;
    // A blank name keeps the current one.
    const QString name = ProfileStore::cappedName(nameText.trimmed());
    if (!name.isEmpty() && name != openedName) {
        changes.name = name;
    }
    const QString signature = signatureText.trimmed();
    if (signature != openedSignature) {
        changes.signature = signature;
    }
    return changes;
}

void ProfilePageModel::saveProfile(const QString& openedName, const QString& openedSignature, const QString& nameText,
                                   const QString& signatureText) {
    const UserProfileChanges changes = profileChanges(openedName, openedSignature, nameText, signatureText);
    if (!changes.name && !changes.signature) {
        return;
    }
    m_state.updateProfile(m_state.profile().copyWith(changes));
}

void ProfilePageModel::resetAvatarDialog() {
    // A pick or drop still waiting sees a different number when it resumes and leaves without
    // clearing the busy flag, which is why the flag is cleared here.
    ++m_avatarDialogGeneration;
    m_pickedAvatar.clear();
    m_avatarBusy = false;
    emit avatarDialogChanged();
}

// Callers must have checked the token and the generation first. The signal comes last, so
// listeners see the flag and the picture change together.
void ProfilePageModel::takePicked(const std::optional<QString>& picture) {
    m_avatarBusy = false;
    if (picture) {
        m_pickedAvatar = *picture;
    } else {
        // A cancelled or unusable pick keeps an earlier one.
        m_toasts.show(m_texts.t(QStringLiteral("noAvatarSelected")));
    }
    emit avatarDialogChanged();
}

void ProfilePageModel::pickAvatar() {
    // One pick or drop at a time. The coroutine runs up to its first wait within this call, so the
    // flag is already set when a second click arrives.
    if (!m_avatarBusy) {
        pickAvatarAsync();
    }
}

QCoro::Task<void> ProfilePageModel::pickAvatarAsync() {
    const auto alive = m_alive.token();
    const int generation = m_avatarDialogGeneration;
    m_avatarBusy = true;
    emit avatarDialogChanged();
    std::optional<QString> picture;
    // The wait is inside the block too, because a failure in the task is thrown again where it is
    // awaited.
    try {
        auto task = m_state.pickAvatarImageBase64();
        picture = co_await task;
    } catch (const std::exception&) {
        // A picker that fails counts as nothing picked; the dialog stays usable.
        picture.reset();
    }
    // The token goes first, since the generation is a member and may be gone with the model. A
    // pick begun at generation 4 is dropped if a reset has made it 5.
    if (!alive || generation != m_avatarDialogGeneration) {
        co_return;
    }
    takePicked(picture);
}

void ProfilePageModel::dropAvatar(const QUrl& url) {
    if (!m_avatarBusy) {
        dropAvatarAsync(url);
    }
}

// The URL is taken by value because the caller's reference may not last through the wait.
QCoro::Task<void> ProfilePageModel::dropAvatarAsync(QUrl url) {
    const auto alive = m_alive.token();
    const int generation = m_avatarDialogGeneration;
    m_avatarBusy = true;
    emit avatarDialogChanged();
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // Reading and decoding run on a pool thread, so the lambda captures only the path and never
    // the model. A URL that is not a local file gives an empty path and ends as nothing picked.
    QFuture<std::optional<QString>> decoding = QtConcurrent::run([path]() -> std::optional<QString> {
        return path.isEmpty() ? std::nullopt : ProfileStore::avatarBase64FromFile(path);
    });
    const std::optional<QString> picture = co_await decoding;
    if (!alive || generation != m_avatarDialogGeneration) {
        co_return;
    }
    takePicked(picture);
}

bool ProfilePageModel::saveAvatar() {
    if (m_pickedAvatar.isEmpty()) {
        m_toasts.show(m_texts.t(QStringLiteral("noAvatarSelected")));
        return false;
    }
    UserProfileChanges changes;
    changes.avatarImageBase64 = m_pickedAvatar;
    m_state.updateProfile(m_state.profile().copyWith(changes));
    // Runs after the update, as it clears the picture just saved; it also makes any pending pick
    // stale.
    resetAvatarDialog();
    return true;
}

void ProfilePageModel::joinTelegramGroup(QObject* view) {
    confirmJoin(QStringLiteral("joinTelegramGroup"), QStringLiteral("confirmJoinTelegramGroup"),
                AppLinks::kTelegramGroup, view);
}

void ProfilePageModel::joinWhatsAppGroup(QObject* view) {
    confirmJoin(QStringLiteral("joinWhatsAppGroup"), QStringLiteral("confirmJoinWhatsAppGroup"),
                AppLinks::kWhatsAppGroup, view);
}

// Arguments are held by value for the length of the wait. The view is a QPointer, which turns null
// if the page is destroyed while the question is open.
QCoro::Task<void> ProfilePageModel::confirmJoin(QString titleKey, QString messageKey, QString url,
                                                QPointer<QObject> view) {
    const auto alive = m_alive.token();
    auto question =
        m_confirm.ask(m_texts.t(titleKey), m_texts.t(messageKey), m_texts.t(QStringLiteral("joinGroupChat")));
    const bool yes = co_await question;
    // A yes given after its page closed opens nothing.
    if (!alive || !yes || !ViewPresence::shown(view)) {
        co_return;
    }
    co_await m_frame.openExternalLinkAsync(url, view);
}

void ProfilePageModel::openLink(const QString& url, QObject* view) {
    m_frame.openExternalLink(url, view);
}

void ProfilePageModel::openApp(const QString& appKey, QObject* view) {
    // Recorded first; nothing is sent while the analytics backend is off.
    AnalyticsService::moreAppClicked(appKey);
    // Any key other than the one compared here opens the second store page.
    openLink(appKey == QLatin1String("pellory") ? AppLinks::kPelloryStorePage : AppLinks::kTarvellStorePage, view);
}

QString ProfilePageModel::link(const QString& key) {
    static const QHash<QString, QString> links{
        {QStringLiteral("website"), AppLinks::kWebsite},
        {QStringLiteral("privacy"), AppLinks::kPrivacyPolicy},
        {QStringLiteral("terms"), AppLinks::kTermsOfUse},
        {QStringLiteral("support"), AppLinks::kTechnicalSupport},
        {QStringLiteral("reddit"), AppLinks::kRedditCommunity},
        {QStringLiteral("discord"), AppLinks::kDiscordChannel},
        {QStringLiteral("review"), AppLinks::kStoreReview},
    };
    // An unknown key gives an empty string.
    return links.value(key);
}
