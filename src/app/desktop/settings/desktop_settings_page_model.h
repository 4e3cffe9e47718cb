#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/desktop/desktop_page_context.h"
#include "app/desktop/desktop_state_access.h"
#include "state/settings/receive_save_locations.h"
#include "state/theme_mode.h"
#include "utils/async_guard.h"

class AppState;
class AppTexts;

// The settings page's logic, made in QML as "DesktopSettingsModel": the profile, the storage
// figures, the setting cards' values and the three dialogs' rows. Every switch changes its one
// field of the state as it is at that moment, so a change made meanwhile elsewhere is kept.
// Not final: QML makes its instances through a subclass.
class DesktopSettingsPageModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopSettingsPageModel)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool pageShown MEMBER m_pageShown NOTIFY pageShownChanged)
    Q_PROPERTY(bool receiveDialogShown MEMBER m_receiveDialogShown NOTIFY pageShownChanged)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    Q_PROPERTY(QString profileSignature READ profileSignature NOTIFY changed)
    Q_PROPERTY(QString linkIdLine READ linkIdLine NOTIFY changed)
    Q_PROPERTY(QString avatarAsset READ avatarAsset NOTIFY changed)
    Q_PROPERTY(QString avatarImageBase64 READ avatarImageBase64 NOTIFY changed)
    Q_PROPERTY(QString languageValue READ languageValue NOTIFY changed)
    Q_PROPERTY(QString themeValue READ themeValue NOTIFY changed)
    Q_PROPERTY(QString receiveLocationValue READ receiveLocationValue NOTIFY changed)
    Q_PROPERTY(bool requireReceiveConfirmation READ requireReceiveConfirmation NOTIFY changed)
    Q_PROPERTY(bool autoImportImages READ autoImportImages NOTIFY changed)
    Q_PROPERTY(bool autoImportVideos READ autoImportVideos NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled NOTIFY changed)
    Q_PROPERTY(QString usedText READ usedText NOTIFY storageChanged)
    Q_PROPERTY(QString cacheText READ cacheText NOTIFY storageChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY storageChanged)
    Q_PROPERTY(double usageRatio READ usageRatio NOTIFY storageChanged)
    Q_PROPERTY(QVariantList languageOptions READ languageOptions NOTIFY changed)
    Q_PROPERTY(QVariantList themeOptions READ themeOptions NOTIFY changed)
    Q_PROPERTY(QVariantList receiveRows READ receiveRows NOTIFY changed)
    // The phone settings rows: the language's two names apart, and the bare byte sizes.
    Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
    Q_PROPERTY(QString languageRegion READ languageRegion NOTIFY changed)
    Q_PROPERTY(QString usedBytesText READ usedBytesText NOTIFY storageChanged)
    Q_PROPERTY(QString cacheBytesText READ cacheBytesText NOTIFY storageChanged)

public:
    static constexpr int kTwoColumnWidth = 820;  // two 106 px cards side by side still read well
    static constexpr int kProfileRowWidth = 720; // the edit button fits beside the summary
    static constexpr const char* kVersionLine = "Parlio Desktop v1.0.4";

    explicit DesktopSettingsPageModel(QObject* parent = nullptr);
    ~DesktopSettingsPageModel() override;

    void classBegin() override {}
    void componentComplete() override;
    void setAccess(DesktopStateAccess access);

    QString profileName() const;
    QString profileSignature() const;
    QString linkIdLine() const;
    QString avatarAsset() const;
    QString avatarImageBase64() const;
    QString languageValue() const;
    QString themeValue() const;
    QString receiveLocationValue() const;
    bool requireReceiveConfirmation() const;
    bool autoImportImages() const;
    bool autoImportVideos() const;
    bool scanning() const;
    bool diagnosticsEnabled() const;
    QString usedText() const;
    QString cacheText() const;
    QString totalText() const;
    double usageRatio() const;
    // {code, title, subtitle, selected} per language, in the chooser's order.
    QVariantList languageOptions() const;
    // {mode, label, selected}: system, light, dark.
    QVariantList themeOptions() const;
    // {title, path, isSet}: the common folder, then photos, videos, audio, files, folders.
    QVariantList receiveRows() const;
    QString languageName() const;
    QString languageRegion() const;
    QString usedBytesText() const;
    QString cacheBytesText() const;

    Q_INVOKABLE static int columnsFor(qreal width) { return width >= kTwoColumnWidth ? 2 : 1; }
    Q_INVOKABLE static bool profileSideBySide(qreal width) { return width >= kProfileRowWidth; }
    Q_INVOKABLE static QString versionLine() { return QString::fromLatin1(kVersionLine); }

    Q_INVOKABLE void setRequireReceiveConfirmation(bool value);
    Q_INVOKABLE void setAutoImportImages(bool value);
    Q_INVOKABLE void setAutoImportVideos(bool value);
    Q_INVOKABLE void setScanning(bool value);
    // The diagnostics card's switch only turns diagnostics off.
    Q_INVOKABLE void switchOffDiagnostics();
    Q_INVOKABLE void applyLanguage(const QString& code);
    Q_INVOKABLE void applyTheme(int mode);
    Q_INVOKABLE void clearCache();
    // Row 0 is the common folder, rows 1..5 the categories in the dialog's order.
    Q_INVOKABLE void chooseReceiveLocation(int row);
    Q_INVOKABLE void resetReceiveLocation(int row);

    QCoro::Task<void> clearCacheAsync();
    QCoro::Task<void> chooseReceiveLocationAsync(int row);
    QCoro::Task<void> resetReceiveLocationAsync(int row);

    // The categories of the dialog's rows 1..5 with their text keys.
    static const std::array<std::pair<ReceiveSaveCategory, const char*>, 5>& receiveLocationItems();

signals:
    void pageShownChanged();
    // The storage figures only: the other cards and the dialogs' rows stay as they are.
    void storageChanged();
    void changed();

private:
    QString t(const char* key) const;
    void announceAll();
    // Announces the storage figures when they differ from those last announced (or always).
    void announceStorage(bool always);

    const DesktopPageContext::Parts* m_root = nullptr;
    AppState* m_state = nullptr;
    AppTexts* m_texts = nullptr;
    DesktopStateAccess m_access;
    bool m_pageShown = true;
    bool m_receiveDialogShown = false;
    std::optional<StorageSnapshot> m_shownStorage;
    AliveFlag m_alive;
};
