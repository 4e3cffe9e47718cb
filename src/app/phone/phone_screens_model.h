#pragma once

#include <QObject>
#include <QPointF>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/desktop/desktop_page_context.h"
#include "models/user_profile.h"
#include "utils/async_guard.h"

// What the phone discovery, profile and profile-editor screens do beyond the shared page models,
// made in QML as "PhoneScreensModel" (one per screen): the radar's geometry, the accented title,
// the marker tap, the link id copy, and the editor's edited copy of the profile with its name,
// signature and avatar changes. Messages after a wait appear only while the screen is shown.
// Not final: QML makes its instances through a subclass.
class PhoneScreensModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneScreensModel)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool pageShown MEMBER m_pageShown NOTIFY pageShownChanged)
    Q_PROPERTY(bool networkPermissionDenied READ networkPermissionDenied NOTIFY changed)
    Q_PROPERTY(QString linkId READ linkId NOTIFY changed)
    Q_PROPERTY(QString editorName READ editorName NOTIFY changed)
    Q_PROPERTY(QString editorSignature READ editorSignature NOTIFY changed)
    Q_PROPERTY(QString editorAvatarBase64 READ editorAvatarBase64 NOTIFY changed)

public:
    // The editor's avatar sheet closes with this when the user asks for a picture.
    static constexpr const char* kCustomAvatar = "__custom_avatar__";

    explicit PhoneScreensModel(QObject* parent = nullptr);
    ~PhoneScreensModel() override;

    void classBegin() override {}
    void componentComplete() override;

    bool networkPermissionDenied() const;
    QString linkId() const;
    // The editor shows its edited copy once it made one, else the stored profile.
    QString editorName() const { return shownProfile().name; }
    QString editorSignature() const { return shownProfile().signature; }
    QString editorAvatarBase64() const { return shownProfile().avatarImageBase64; }

    Q_INVOKABLE static double radarSide(double width, double height);
    Q_INVOKABLE static QSizeF radarBox(double width, double height);
    Q_INVOKABLE static QPointF markerOffset(int index, double side);
    // The places of `count` markers, moved apart where cards of that width would overlap.
    Q_INVOKABLE static QVariantList markerOffsets(int count, double side, double markerWidth, double roomAbove,
                                                  double roomBelow);
    Q_INVOKABLE static double markerSpan(double markerWidth);
    Q_INVOKABLE static double markerOpacity(int index);
    Q_INVOKABLE static double markerWidth(double screenWidth);
    Q_INVOKABLE static int accentStart(const QString& title);

    Q_INVOKABLE void copyLinkId();

    // A saved dialog text; an empty or blank one changes nothing.
    Q_INVOKABLE void saveName(const QString& text);
    Q_INVOKABLE void saveSignature(const QString& text);
    // The avatar sheet's result; only kCustomAvatar opens the picture picker.
    Q_INVOKABLE void avatarSheetClosed(const QString& result);
    QCoro::Task<void> pickAvatar();

signals:
    void pageShownChanged();
    void changed();

private:
    UserProfile shownProfile() const;
    void updateDraft(const UserProfile& profile);
    void toast(const QString& key) const;

    const DesktopPageContext::Parts* m_root = nullptr;
    AppState* m_state = nullptr;
    std::optional<UserProfile> m_draft;
    bool m_pageShown = true;
    AliveFlag m_alive;
};
