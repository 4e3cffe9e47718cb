#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/transfer_message.h"
#include "state/theme_mode.h"
#include "theme/app_colors.h"

class AppState;
class AppTexts;
class AppTheme;
class BinaryMessenger;
class ConfirmationDialog;
class ToastHost;

// The app frame's logic, exposed to QML as the "Frame" singleton: it turns the state's language
// and theme mode into the texts' language and the theme's brightness, only when they change, so
// views update their bindings in place; it tells the host the window's brightness; and it holds
// the shared actions that open links and copy diagnostics.
class AppFrame final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppFrame)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled NOTIFY diagnosticsEnabledChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool splashMinimumOver READ splashMinimumOver NOTIFY splashMinimumOverChanged)

public:
    using PlatformBrightness = std::function<ThemeBrightness()>;

    AppFrame(AppState& state, BinaryMessenger& messenger, AppTheme& theme, AppTexts& texts, ToastHost& toasts,
             QObject* parent = nullptr);

    // The platform's brightness for theme mode "system"; by default the application palette's.
    void setPlatformBrightness(PlatformBrightness source);
    static ThemeBrightness paletteBrightness();
    ThemeBrightness effectiveBrightness() const;

    bool diagnosticsEnabled() const;
    static QString title() { return QStringLiteral("Parlio"); }

    // The hidden switch's N-th tap: flips diagnostics and says which way it went.
    Q_INVOKABLE void toggleDiagnostics();
    // Opens a web link through the host; "linkUnavailable" when it was not opened and `view`, the
    // view that asked, is still shown. An error the host answers is thrown to the awaiting caller.
    Q_INVOKABLE void openExternalLink(const QString& url, QObject* view);
    QCoro::Task<bool> openExternalLinkAsync(QString url, QPointer<QObject> view);
    // Opens the feedback mail through the host; "emailUnavailable" when it was not opened and
    // `view` is still shown.
    Q_INVOKABLE void openFeedbackMail(QObject* view);
    QCoro::Task<bool> openFeedbackMailAsync(QPointer<QObject> view);
    // Puts one transfer's diagnostics on the clipboard and says so until dismissed.
    void copyTransferDiagnostics(const TransferMessage& message);
    Q_INVOKABLE void copyTransferDiagnostics(const QString& fileName, const QString& peerId, const QString& transferId);

    // The splash's minimum time, counted on the wall clock from the first frame: a QML Timer
    // follows the animation clock, which steps by frames and runs ahead or behind under load.
    Q_INVOKABLE void holdSplash(int ms);
    bool splashMinimumOver() const { return m_splashMinimumOver; }
    void firstFrameDrawn();
    // The splash has handed over to the home shell, which was made behind it.
    Q_INVOKABLE void markHomeShown() { emit homeShown(); }

    Q_INVOKABLE static QString formatBytes(qint64 bytes);
    Q_INVOKABLE static QString clockText(const QDateTime& time);

signals:
    void diagnosticsEnabledChanged();
    void splashMinimumOverChanged();
    void homeShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void startSplashMinimum();

    AppState& m_state;
    BinaryMessenger& m_messenger;
    AppTheme& m_theme;
    AppTexts& m_texts;
    ToastHost& m_toasts;
    PlatformBrightness m_platformBrightness;
    std::optional<QString> m_appliedLanguage;
    std::optional<ThemeBrightness> m_appliedBrightness;
    bool m_appliedDiagnostics = false;
    QTimer m_splashMinimum;
    int m_splashMs = -1;
    bool m_firstFrameDrawn = false;
    bool m_splashMinimumOver = false;
};
