#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/user_profile.h"
#include "utils/async_guard.h"

class AppFrame;
class AppState;
class AppTexts;
class ConfirmationDialog;
class ToastHost;

// The profile page and its two dialogs: the profile's fields, the profile dialog's save (only the
// fields it changed reach the state, so a change made meanwhile elsewhere stays), the avatar
// dialog's pick, drop and save, and the link rows.
class ProfilePageModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProfilePageModel)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString signature READ signature NOTIFY changed)
    Q_PROPERTY(QString linkId READ linkId NOTIFY changed)
    Q_PROPERTY(QString avatarAsset READ avatarAsset NOTIFY changed)
    Q_PROPERTY(QString avatarImageBase64 READ avatarImageBase64 NOTIFY changed)
    Q_PROPERTY(QString pickedAvatar READ pickedAvatar NOTIFY avatarDialogChanged)
    Q_PROPERTY(bool avatarBusy READ avatarBusy NOTIFY avatarDialogChanged)
    Q_PROPERTY(int maxNameLength READ maxNameLength CONSTANT)

public:
    ProfilePageModel(AppState& state, AppFrame& frame, ConfirmationDialog& confirm, ToastHost& toasts,
                     const AppTexts& texts, QObject* parent = nullptr);
    ~ProfilePageModel() override;

    QString name() const;
    QString signature() const;
    QString linkId() const;
    QString avatarAsset() const;
    QString avatarImageBase64() const;
    QString pickedAvatar() const { return m_pickedAvatar; }
    bool avatarBusy() const { return m_avatarBusy; }
    static int maxNameLength();

    // What the profile dialog's texts change, against the values it opened with.
    static UserProfileChanges profileChanges(const QString& openedName, const QString& openedSignature,
                                             const QString& nameText, const QString& signatureText);
    // The profile dialog's "save": applies the changed fields to the current profile.
    Q_INVOKABLE void saveProfile(const QString& openedName, const QString& openedSignature, const QString& nameText,
                                 const QString& signatureText);

    // The avatar dialog opens with no picked picture.
    Q_INVOKABLE void resetAvatarDialog();
    Q_INVOKABLE void pickAvatar();
    QCoro::Task<void> pickAvatarAsync();
    // A picture dropped on the pick area (a local file URL).
    Q_INVOKABLE void dropAvatar(const QUrl& url);
    QCoro::Task<void> dropAvatarAsync(QUrl url);
    // True when the picture was saved and the dialog may close.
    Q_INVOKABLE bool saveAvatar();

    // Each takes the view that asked: a link opens after the question only while it is still
    // shown, and a link that did not open is reported only then.
    Q_INVOKABLE void joinTelegramGroup(QObject* view);
    Q_INVOKABLE void joinWhatsAppGroup(QObject* view);
    QCoro::Task<void> confirmJoin(QString titleKey, QString messageKey, QString url, QPointer<QObject> view);
    Q_INVOKABLE void openLink(const QString& url, QObject* view);
    Q_INVOKABLE void openApp(const QString& appKey, QObject* view);
    Q_INVOKABLE static QString link(const QString& key);

signals:
    void changed();
    void avatarDialogChanged();

private:
    void takePicked(const std::optional<QString>& picture);

    AppState& m_state;
    AppFrame& m_frame;
    ConfirmationDialog& m_confirm;
    ToastHost& m_toasts;
    const AppTexts& m_texts;
    QString m_pickedAvatar;
    bool m_avatarBusy = false;
    // Picks of a dialog that closed meanwhile are dropped.
    int m_avatarDialogGeneration = 0;
    AliveFlag m_alive;
};
