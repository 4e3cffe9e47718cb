#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstddef>
#include <utility>

#include "localization/language_option.h"
#include "localization/text_keys.h"
#include "localization/transfer_kind_name.h"

// The interface texts of one locale, looked up by key in the constant text table: the locale's
// language, else English, else the key itself, with the earlier brand words replaced. Holds no
// state but the locale, so it is cheap to make anew wherever a text is needed.
class AppLocalizations final {
public:
    static constexpr std::size_t kLanguageCount = 10;

    explicit AppLocalizations(QLocale locale) : m_locale(std::move(locale)) {}

    const QLocale& locale() const { return m_locale; }
    // The table key of this instance's language.
    QString code() const { return codeForLocale(m_locale); }

    // The text of `key` by the fallback chain; never fails.
    QString _t(QStringView key) const;

    // One accessor per key, named as the key ("delete" is delete_()); a misspelt key does not build.
#define PARLIO_TEXT_ACCESSOR(name, key)                                                                                \
    QString name() const {                                                                                             \
        return _t(u"" key);                                                                                            \
    }
    PARLIO_TEXT_KEYS(PARLIO_TEXT_ACCESSOR)
#undef PARLIO_TEXT_ACCESSOR

    // Texts with placeholders: the looked-up text with each placeholder replaced by the argument.
    // Only the looked-up text is scanned, so an argument that itself holds a placeholder stays as it is.
    QString fileSendFailed(const QString& name) const;
    QString savedTo(const QString& location) const;
    QString saveAfterReceive(const QString& location) const;
    QString fromPeer(const QString& peer) const;
    QString sentTo(const QString& peer) const;
    QString minutesAgo(qint64 value) const;
    QString hoursAgo(qint64 value) const;
    QString daysAgo(qint64 value) const;
    // The form for `total` (see plural_forms.h).
    QString transferFileSummary(qint64 completed, qint64 failed, qint64 total) const;
    // The title of a group of `count` pictures, in the form for `count`.
    QString imageGroupTitle(qint64 count) const;
    // A label with its number ("Connected: 3", "Connectés : 3", "接続済み：3"): each language writes
    // its own punctuation around the number.
    QString connectedCount(qint64 count) const;
    QString pendingConfirmCount(qint64 count) const;

    // The label of a transfer kind ("kindText" ... "kindFolderZip").
    QString kindLabel(TransferKindName kind) const;

    // The ten interface languages in the order the choosers show them; the first is the fallback.
    static const std::array<LanguageOption, kLanguageCount>& supportedLanguages();
    // Chinese with the script Hans, then the other nine languages without script or region.
    static QList<QLocale> supportedLocales();
    // The option whose code equals `code` exactly (case-sensitive), else the "zh-Hans" option.
    static LanguageOption languageForCode(QStringView code);
    // The locale of a language code; any code outside the list gives the Simplified Chinese locale.
    static QLocale localeForCode(QStringView code);
    // The table key of a locale: "zh-Hans" for every Chinese locale and any language outside the list.
    static QString codeForLocale(const QLocale& locale);

    // The text of a key given at run time, for views that name texts by string.
    static QString lookup(const QString& languageCode, const QString& key);
    // Every key of the table, sorted.
    static QStringList keys();

private:
    QLocale m_locale;
};
