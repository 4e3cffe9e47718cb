/*
 * Gives the settings page its values by reading them from the app state each time, and passes the
 * page's choices back to that state. componentComplete finds the state and the texts; until then
 * the getters make do without them and the setters do nothing. The page re-reads on two signals,
 * changed for the settings and storageChanged for the storage figures, both driven by
 * subscriptions to the state and the language. The folder and cache actions are coroutines, which
 * can outlast the page and the model.
 */
#include "app/desktop/settings/desktop_settings_page_model.h"

#include <QVariantMap>
#include <exception>

#include "app/desktop/desktop_page_context.h"
#include "app/localization/app_texts.h"
#include "app/views/on_state_changes.h"
#include "app/views/toast_host.h"
#include "localization/app_localizations.h"
#include "state/app_state.h"
#include "state/settings/receive_folders.h"
#include "app/shared_format.h"

namespace {

// The order is a rule: themeOptions hands out the enum's integer value and applyTheme uses that
// number as a position here, so each mode must stand at the position equal to its value.
constexpr ThemeMode kThemeModes[] = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};

QString text(QStringView view) {
    return view.toString();
}

} // namespace

DesktopSettingsPageModel::DesktopSettingsPageModel(QObject* parent) : QObject(parent) {}

DesktopSettingsPageModel::~DesktopSettingsPageModel() = default;

// The position in this table links row and category: row r of the dialog, from 1 on, is entry r -
// 1, so row 3 is audio. Reordering the entries moves the rows that receiveRows makes together with
// what choosing or resetting a row acts on.
const std::array<std::pair<ReceiveSaveCategory, const char*>, 5>& DesktopSettingsPageModel::receiveLocationItems() {
    static const std::array<std::pair<ReceiveSaveCategory, const char*>, 5> items{{
        {ReceiveSaveCategory::image, "receiveLocationPhotos"},
        {ReceiveSaveCategory::video, "receiveLocationVideos"},
        {ReceiveSaveCategory::audio, "receiveLocationAudio"},
        {ReceiveSaveCategory::file, "receiveLocationFiles"},
        {ReceiveSaveCategory::folder, "receiveLocationFolders"},
    }};
    return items;
}

void DesktopSettingsPageModel::componentComplete() {
    const DesktopPageContext* context = DesktopPageContext::of(this);
    m_root = context ? &context->parts() : nullptr;
    if (!m_root) {
        qWarning("DesktopSettingsModel: made outside the app's window");
        return;
    }
    m_state = m_root->state;
    m_texts = m_root->texts;
    // An access handed in through setAccess before completion is kept. It is recognised by its
    // storageSnapshot function alone, so one without it is replaced as a whole.
    if (!m_access.storageSnapshot) {
        m_access = DesktopStateAccess::forState(*m_state);
    }
    onStateChanges(*m_state, this, StateChange::settings | StateChange::profile, [this]() { emit changed(); });
    // New storage figures (after each stored message) re-read the figures, not the whole page.
    onStateChanges(*m_state, this, StateChange::storage, [this]() { announceStorage(false); });
    connect(m_texts, &AppTexts::languageChanged, this, [this]() { announceAll(); });
    // Bindings read before this point saw null pointers, so all of them are read again.
    announceAll();
}

void DesktopSettingsPageModel::setAccess(DesktopStateAccess access) {
    m_access = std::move(access);
    announceAll();
}

void DesktopSettingsPageModel::announceAll() {
    emit changed();
    // Forced even with equal figures, because usedText, cacheText and totalText also hold
    // translated words that a new language changes.
    announceStorage(true);
}

void DesktopSettingsPageModel::announceStorage(bool always) {
    const StorageSnapshot now = m_access.storageSnapshot ? m_access.storageSnapshot() : StorageSnapshot{};
    // m_shownStorage is empty until the first call, which therefore announces. After that, two
    // storage events with equal figures send no second signal.
    if (always || !m_shownStorage || !(*m_shownStorage == now)) {
        m_shownStorage = now;
        emit storageChanged();
    }
}

// Without texts the key itself is the answer, so a missing context shows as raw keys and not as
// blanks.
QString DesktopSettingsPageModel::t(const char* key) const {
    return m_texts ? m_texts->t(QString::fromLatin1(key)) : QString::fromLatin1(key);
}

QString DesktopSettingsPageModel::profileName() const {
    return m_state ? m_state->profile().name : QString();
}

QString DesktopSettingsPageModel::profileSignature() const {
    return m_state ? m_state->profile().signature : QString();
}

QString DesktopSettingsPageModel::linkIdLine() const {
    return QStringLiteral("Link ID: ") + (m_state ? m_state->profile().linkId : QString());
}

QString DesktopSettingsPageModel::avatarAsset() const {
    return m_state ? m_state->localAvatarAsset() : QString();
}

QString DesktopSettingsPageModel::avatarImageBase64() const {
    return m_state ? m_state->profile().avatarImageBase64 : QString();
}

QString DesktopSettingsPageModel::languageValue() const {
    if (!m_state) {
        return {};
    }
    const LanguageOption option = AppLocalizations::languageForCode(m_state->languageCode());
    return text(option.nativeName) + QStringLiteral(" · ") + text(option.regionName);
}

QString DesktopSettingsPageModel::languageName() const {
    return m_state ? text(AppLocalizations::languageForCode(m_state->languageCode()).nativeName) : QString();
}

QString DesktopSettingsPageModel::languageRegion() const {
    return m_state ? text(AppLocalizations::languageForCode(m_state->languageCode()).regionName) : QString();
}

QString DesktopSettingsPageModel::usedBytesText() const {
    return SharedFormat::formatBytes(m_access.storageSnapshot ? m_access.storageSnapshot().usedBytes : 0);
}

QString DesktopSettingsPageModel::cacheBytesText() const {
    return SharedFormat::formatBytes(m_access.storageSnapshot ? m_access.storageSnapshot().cacheBytes : 0);
}

QString DesktopSettingsPageModel::themeValue() const {
    return m_state && m_texts ? SharedFormat::themeModeLabel(*m_texts, m_state->themeMode()) : QString();
}

QString DesktopSettingsPageModel::receiveLocationValue() const {
    return m_state ? m_state->receiveFolders().receivedFilesLocationLabel() : QString();
}

bool DesktopSettingsPageModel::requireReceiveConfirmation() const {
    return m_state && m_state->profile().requireReceiveConfirmation;
}

bool DesktopSettingsPageModel::autoImportImages() const {
    return m_state && m_state->profile().autoImportImages;
}

bool DesktopSettingsPageModel::autoImportVideos() const {
    return m_state && m_state->profile().autoImportVideos;
}

bool DesktopSettingsPageModel::scanning() const {
    return m_state && m_state->isScanning();
}

bool DesktopSettingsPageModel::diagnosticsEnabled() const {
    return m_state && m_state->transferDiagnosticsEnabled();
}

QString DesktopSettingsPageModel::usedText() const {
    const StorageSnapshot snapshot = m_access.storageSnapshot ? m_access.storageSnapshot() : StorageSnapshot{};
    return t("storageUsed") + QLatin1Char(' ') + SharedFormat::formatBytes(snapshot.usedBytes);
}

QString DesktopSettingsPageModel::cacheText() const {
    const StorageSnapshot snapshot = m_access.storageSnapshot ? m_access.storageSnapshot() : StorageSnapshot{};
    return t("cache") + QLatin1Char(' ') + SharedFormat::formatBytes(snapshot.cacheBytes);
}

QString DesktopSettingsPageModel::totalText() const {
    const StorageSnapshot snapshot = m_access.storageSnapshot ? m_access.storageSnapshot() : StorageSnapshot{};
    return t("total") + QLatin1Char(' ') + SharedFormat::formatBytes(snapshot.totalBytes);
}

double DesktopSettingsPageModel::usageRatio() const {
    return m_access.storageSnapshot ? m_access.storageSnapshot().usageRatio() : 0.0;
}

QVariantList DesktopSettingsPageModel::languageOptions() const {
    QVariantList out;
    const QString current = m_state ? m_state->languageCode() : QString();
    for (const LanguageOption& option : AppLocalizations::supportedLanguages()) {
        out.append(QVariantMap{
            {QStringLiteral("code"), text(option.code)},
            {QStringLiteral("title"), text(option.nativeName)},
            {QStringLiteral("subtitle"), text(option.regionName) + QStringLiteral(" · ") + text(option.englishName)},
            {QStringLiteral("selected"), option.code == current},
        });
    }
    return out;
}

QVariantList DesktopSettingsPageModel::themeOptions() const {
    QVariantList out;
    // The labels need the texts, so without them the list is empty rather than unlabelled.
    if (!m_texts) {
        return out;
    }
    for (const ThemeMode mode : kThemeModes) {
        out.append(QVariantMap{
            {QStringLiteral("mode"), static_cast<int>(mode)},
            {QStringLiteral("label"), SharedFormat::themeModeLabel(*m_texts, mode)},
            {QStringLiteral("selected"), m_state && m_state->themeMode() == mode},
        });
    }
    return out;
}

QVariantList DesktopSettingsPageModel::receiveRows() const {
    QVariantList out;
    if (!m_state) {
        return out;
    }
    const ReceiveFolders& folders = m_state->receiveFolders();
    const ReceiveSaveLocations& locations = m_state->receiveSaveLocations();
    const std::optional<QString>& common = locations.commonPath();
    // The common row goes in first, which makes it row 0 for chooseReceiveLocation and
    // resetReceiveLocation. An empty common path counts as not set.
    out.append(QVariantMap{{QStringLiteral("title"), t("receiveLocationCommon")},
                           {QStringLiteral("path"), folders.receivedFilesLocationLabel()},
                           {QStringLiteral("isSet"), common && !common->isEmpty()}});
    for (const auto& [category, key] : receiveLocationItems()) {
        // For a category, having a path of its own is what counts as set; the label is asked for
        // in either case.
        out.append(QVariantMap{{QStringLiteral("title"), t(key)},
                               {QStringLiteral("path"), folders.receivedFilesLocationLabelForCategory(category)},
                               {QStringLiteral("isSet"), locations.ownPathFor(category).has_value()}});
    }
    return out;
}

// Each switch copies the profile as it is now and changes only its own field.
void DesktopSettingsPageModel::setRequireReceiveConfirmation(bool value) {
    // Nothing is emitted here: changed is sent by the subscription in componentComplete when the
    // state reports a change.
    if (m_state) {
        m_state->updateProfile(m_state->profile().copyWith({.requireReceiveConfirmation = value}));
    }
}

void DesktopSettingsPageModel::setAutoImportImages(bool value) {
    if (m_state) {
        m_state->updateProfile(m_state->profile().copyWith({.autoImportImages = value}));
    }
}

void DesktopSettingsPageModel::setAutoImportVideos(bool value) {
    if (m_state) {
        m_state->updateProfile(m_state->profile().copyWith({.autoImportVideos = value}));
    }
}

void DesktopSettingsPageModel::setScanning(bool value) {
    if (m_state) {
        m_state->setScanning(value);
    }
}

void DesktopSettingsPageModel::switchOffDiagnostics() {
    if (m_state) {
        m_state->setTransferDiagnosticsEnabled(false);
    }
}

void DesktopSettingsPageModel::applyLanguage(const QString& code) {
    if (!m_state) {
        return;
    }
    // The code goes to the state only when it matches a supported language exactly; any other code
    // leaves the language as it is.
    for (const LanguageOption& option : AppLocalizations::supportedLanguages()) {
        if (option.code == code) {
            m_state->setLanguage(code);
            return;
        }
    }
}

void DesktopSettingsPageModel::applyTheme(int mode) {
    // Three modes give the range 0 to 2, so -1 and 3 are ignored. The check is needed because QML
    // passes the mode as a plain int.
    if (m_state && mode >= 0 && mode < static_cast<int>(std::size(kThemeModes))) {
        m_state->setThemeMode(kThemeModes[mode]);
    }
}

void DesktopSettingsPageModel::clearCache() {
    clearCacheAsync(); // runs on to its end; the model's token decides the toast
}

void DesktopSettingsPageModel::chooseReceiveLocation(int row) {
    // The returned task is dropped, which does not stop the coroutine: it has run to its first
    // wait and goes on from there.
    chooseReceiveLocationAsync(row);
}

void DesktopSettingsPageModel::resetReceiveLocation(int row) {
    resetReceiveLocationAsync(row);
}

QCoro::Task<void> DesktopSettingsPageModel::clearCacheAsync() {
    if (!m_root || !m_access.clearCache) {
        co_return;
    }
    // The token and the toast host are taken while the model surely exists. The clearing can take
    // longer than the model lives, and after the wait no member may be read until the token says
    // so.
    const auto alive = m_alive.token();
    ToastHost* toasts = m_root->toasts;
    QCoro::Task<void> clearing = m_access.clearCache();
    co_await clearing;
    // The token must be tested first, since m_pageShown is a member. A page hidden meanwhile gets
    // no toast, though the cache is cleared all the same.
    if (alive && m_pageShown) {
        toasts->show(t("cacheCleared"));
    }
}

QCoro::Task<void> DesktopSettingsPageModel::chooseReceiveLocationAsync(int row) {
    // The common folder and five categories make rows 0 to 5 valid, hence > and not >= against the
    // table's size: row 5 is entry 4, and row 6 is turned away.
    if (!m_root || row < 0 || row > static_cast<int>(receiveLocationItems().size())) {
        co_return;
    }
    const auto alive = m_alive.token();
    ToastHost* toasts = m_root->toasts;
    ReceiveFolders& folders = m_state->receiveFolders();
    bool chosen = false;
    bool failed = false;
    // A std::exception is turned into a flag, so the toast is decided in one place below and the
    // exception does not leave the coroutine.
    try {
        QCoro::Task<bool> choosing = row == 0 ? folders.chooseCommonReceiveLocation()
                                              : folders.chooseReceiveLocationFor(receiveLocationItems()[row - 1].first);
        chosen = co_await choosing;
    } catch (const std::exception& error) {
        // The picker itself failed: nothing changed, and the dialog stays usable.
        qWarning("receive location: the folder picker failed: %s", error.what());
        failed = true;
    }
    // A chosen folder needs no toast. With the dialog still shown, a false answer gives the
    // canceled text and an exception the failed text; a closed dialog gives neither. The token is
    // tested first, as the dialog flag is a member.
    if (!alive || chosen || !m_receiveDialogShown) {
        co_return;
    }
    toasts->show(failed ? t("chooseFolderFailed") : t("chooseFolderCanceled"));
}

QCoro::Task<void> DesktopSettingsPageModel::resetReceiveLocationAsync(int row) {
    if (!m_state || row < 0 || row > static_cast<int>(receiveLocationItems().size())) {
        co_return;
    }
    ReceiveFolders& folders = m_state->receiveFolders();
    QCoro::Task<void> resetting = row == 0 ? folders.resetCommonReceiveLocation()
                                           : folders.resetReceiveLocationFor(receiveLocationItems()[row - 1].first);
    // No token is needed here: after the wait nothing of the model or of folders is used.
    co_await resetting;
}
