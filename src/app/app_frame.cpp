/*
 * Carries changes of the app state over to the texts, the theme and the host window, and runs the
 * shared link, mail and diagnostics actions. State changes, palette changes and a new brightness
 * source all lead to sync(), which compares with the values last applied and passes on only what
 * differs. The splash minimum is a separate path: it starts once both its length and the first
 * frame are known. The link and mail actions are coroutines that may outlive the frame, so they
 * check it before showing a toast.
 */
#include "app/app_frame.h"

#include <algorithm>

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#include "app/appearance_service.h"
#include "app/localization/app_texts.h"
#include "app/theme/app_theme.h"
#include "app/views/toast_host.h"
#include "app/views/view_presence.h"
#include "services/host_channels/external_link_service.h"
#include "state/app_state.h"
#include "utils/transfer_debug_log.h"
#include "app/shared_format.h"

namespace {
// Below this lightness (0..255) the window colour counts as dark.
constexpr int kDarkPaletteLightness = 128;
} // namespace

AppFrame::AppFrame(AppState& state, BinaryMessenger& messenger, AppTheme& theme, AppTexts& texts, ToastHost& toasts,
                   QObject* parent)
    : QObject(parent), m_state(state), m_messenger(messenger), m_theme(theme), m_texts(texts), m_toasts(toasts),
      m_platformBrightness(&AppFrame::paletteBrightness) {
    // Language, theme and diagnostics apply at once (a few comparisons per change of the state).
    connect(&m_state, &AppState::changed, this, &AppFrame::sync);
    // Theme mode "system" follows the platform when it switches.
    QCoreApplication::instance()->installEventFilter(this);
    // Taken before the first sync(), so that creation does not emit a change of diagnostics.
    m_appliedDiagnostics = m_state.transferDiagnosticsEnabled();
    sync();
    m_splashMinimum.setSingleShot(true);
    // A coarse timer may fire some percent early, which would cut the minimum short.
    m_splashMinimum.setTimerType(Qt::PreciseTimer);
    connect(&m_splashMinimum, &QTimer::timeout, this, [this]() {
        m_splashMinimumOver = true;
        emit splashMinimumOverChanged();
    });
}

// Before the first frame a later call replaces the length; once the timer runs or has ended, calls
// change nothing. A negative length becomes 0, as -1 stands for "not asked yet".
void AppFrame::holdSplash(int ms) {
    if (m_splashMinimum.isActive() || m_splashMinimumOver) {
        return; // counting already
    }
    m_splashMs = std::max(0, ms);
    startSplashMinimum();
}

void AppFrame::firstFrameDrawn() {
    m_firstFrameDrawn = true;
    startSplashMinimum();
}

// Called from both sides, in either order: holdSplash(800) before the first frame only stores 800,
// and firstFrameDrawn() then starts the count. The other checks keep a later frame from starting
// it again.
void AppFrame::startSplashMinimum() {
    if (m_firstFrameDrawn && m_splashMs >= 0 && !m_splashMinimum.isActive() && !m_splashMinimumOver) {
        m_splashMinimum.start(m_splashMs);
    }
}

bool AppFrame::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees the events of other objects too, hence the check of
    // `watched`.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        sync();
    }
    return QObject::eventFilter(watched, event);
}

void AppFrame::setPlatformBrightness(PlatformBrightness source) {
    // An empty function brings back the palette as the source, so m_platformBrightness can be
    // called without a check.
    m_platformBrightness = source ? std::move(source) : PlatformBrightness(&AppFrame::paletteBrightness);
    sync();
}

ThemeBrightness AppFrame::paletteBrightness() {
    // Without a GUI application there is no palette to ask, so light is assumed.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return ThemeBrightness::light;
    }
    return QGuiApplication::palette().color(QPalette::Window).lightness() < kDarkPaletteLightness
               ? ThemeBrightness::dark
               : ThemeBrightness::light;
}

ThemeBrightness AppFrame::effectiveBrightness() const {
    switch (m_state.themeMode()) {
    case ThemeMode::dark:
        return ThemeBrightness::dark;
    case ThemeMode::light:
        return ThemeBrightness::light;
    case ThemeMode::system:
        break;
    }
    return m_platformBrightness();
}

// Safe to call at any time is not assumed: a disposed state is left unread. The applied values
// start empty, so the first run sets language and brightness whatever they are.
void AppFrame::sync() {
    if (m_state.isDisposed()) {
        return;
    }
    const QString language = m_state.languageCode();
    if (m_appliedLanguage != language) {
        // Stored before the setters run, so a sync() they might set off finds the language already
        // applied. The brightness below follows the same order.
        m_appliedLanguage = language;
        m_texts.setLanguageCode(language);
        m_theme.setLanguageCode(language);
    }
    const ThemeBrightness brightness = effectiveBrightness();
    if (m_appliedBrightness != brightness) {
        m_appliedBrightness = brightness;
        m_theme.setBrightness(brightness);
        AppearanceService::syncWindowBrightness(m_messenger, brightness);
    }
    if (m_appliedDiagnostics != m_state.transferDiagnosticsEnabled()) {
        m_appliedDiagnostics = m_state.transferDiagnosticsEnabled();
        emit diagnosticsEnabledChanged();
    }
}

bool AppFrame::diagnosticsEnabled() const {
    return m_state.transferDiagnosticsEnabled();
}

void AppFrame::toggleDiagnostics() {
    m_state.setTransferDiagnosticsEnabled(!m_state.transferDiagnosticsEnabled());
    m_toasts.hideCurrent();
    // Reads the state again after the change, so the toast tells what the state now holds.
    m_toasts.show(m_texts.t(m_state.transferDiagnosticsEnabled() ? QStringLiteral("transferDiagnosticsUnlocked")
                                                                 : QStringLiteral("transferDiagnosticsLocked")));
}

void AppFrame::openExternalLink(const QString& url, QObject* view) {
    // A dropped task runs on to its end; the result only decides the toast, and a host error
    // ends the action without one.
    openExternalLinkAsync(url, view);
}

// The url is taken by value and the view as a QPointer because the coroutine goes on after the
// caller's arguments are gone.
QCoro::Task<bool> AppFrame::openExternalLinkAsync(QString url, QPointer<QObject> view) {
    // The frame may be destroyed during the wait; `self` is then null and no member may be
    // touched.
    QPointer<AppFrame> self(this);
    // An error the host answers goes on to the caller; only a link not opened is told here.
    const bool opened = co_await ExternalLinkService(m_messenger).open(url);
    if (self && !opened && ViewPresence::shown(view)) {
        m_toasts.show(m_texts.t(QStringLiteral("linkUnavailable")));
    }
    co_return opened;
}

void AppFrame::openFeedbackMail(QObject* view) {
    openFeedbackMailAsync(view);
}

// Follows the same rules as openExternalLinkAsync(): members are used after the wait only while
// `self` is set, and a closed view gets no toast.
QCoro::Task<bool> AppFrame::openFeedbackMailAsync(QPointer<QObject> view) {
    QPointer<AppFrame> self(this);
    const bool opened = co_await ExternalLinkService(m_messenger).openMail();
    if (self && !opened && ViewPresence::shown(view)) {
        m_toasts.show(m_texts.t(QStringLiteral("emailUnavailable")));
    }
    co_return opened;
}

void AppFrame::copyTransferDiagnostics(const TransferMessage& message) {
    copyTransferDiagnostics(message.fileName.value_or(QString()), message.contactId, message.id);
}

void AppFrame::copyTransferDiagnostics(const QString& fileName, const QString& peerId, const QString& transferId) {
    // An empty name counts as none, which also undoes the value_or() of the overload above.
    const std::optional<QString> name = fileName.isEmpty() ? std::nullopt : std::optional<QString>(fileName);
    const QString text = TransferDebugLog::exportText(name, m_state.localPeerId(), peerId, transferId);
    // The clipboard needs a GUI application; without one the copy is skipped, but the toast still
    // comes.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::clipboard()->setText(text);
    }
    m_toasts.hideCurrent();
    m_toasts.show(m_texts.t(QStringLiteral("transferDiagnosticsCopied")), 0, m_texts.t(QStringLiteral("ok")));
}

QString AppFrame::formatBytes(qint64 bytes) {
    return SharedFormat::formatBytes(bytes);
}

QString AppFrame::clockText(const QDateTime& time) {
    return SharedFormat::clockText(DateTime::fromQDateTime(time));
}
