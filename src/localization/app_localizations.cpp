/*
 * Turns a text key and a locale into a finished interface string. A lookup finds the key's row by
 * binary search, takes the column from the locale's language code and passes the text through the
 * brand replacement; where a text depends on a count, one plural form is then chosen, and
 * placeholders are filled last. A language's position in the list here is also its column in the
 * text table, so both must keep the same order. Nothing is cached: each lookup repeats the search.
 */
#include "localization/app_localizations.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "branding/app_brand.h"
#include "localization/plural_forms.h"
#include "localization/text_table_data.h"

namespace {

// Guards only the number of columns; a table whose languages stand in another order would still
// build and show texts in the wrong language.
static_assert(text_table_data::kLanguageCount == AppLocalizations::kLanguageCount,
              "the text table has one column per interface language");

// The column of the English texts, which every other language falls back to.
constexpr std::size_t kEnglishColumn = 1;

// Two positions are fixed: entry 0 is what columnOf gives for an unknown code, and entry 1 must
// stay English because kEnglishColumn points at it.
constexpr std::array<LanguageOption, AppLocalizations::kLanguageCount> kLanguages{{
    {u"zh-Hans", u"中国", u"简体中文", u"Simplified Chinese"},
    {u"en", u"United States", u"English", u"English"},
    {u"de", u"Deutschland", u"Deutsch", u"German"},
    {u"es", u"España", u"Español", u"Spanish"},
    {u"fr", u"France", u"Français", u"French"},
    {u"hi", u"भारत", u"हिन्दी", u"Hindi"},
    {u"ja", u"日本", u"日本語", u"Japanese"},
    {u"ko", u"대한민국", u"한국어", u"Korean"},
    {u"pt", u"Brasil", u"Português", u"Portuguese"},
    {u"ru", u"Россия", u"Русский", u"Russian"},
}};

// Row of the key in the table, or nullopt when it is absent. The binary search depends on the keys
// being sorted in the same order in which this comparison ranks them.
std::optional<std::size_t> keyIndex(QStringView key) {
    const auto* begin = std::begin(text_table_data::kKeys);
    const auto* end = std::end(text_table_data::kKeys);
    const auto* found = std::lower_bound(begin, end, key, [](const char* entry, QStringView wanted) {
        // True when the entry sorts before the wanted key, which is the "less than" that
        // lower_bound expects, written with the operands swapped.
        return wanted.compare(QLatin1String(entry)) > 0;
    });
    // lower_bound stops at the first entry not less than the key, so an absent key lands on a
    // neighbour or at the end. The end test comes first because the end must not be dereferenced.
    if (found == end || key.compare(QLatin1String(*found)) != 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - begin);
}

// An unknown code gives 0, the same as "zh-Hans", so callers cannot tell the two apart.
std::size_t columnOf(QStringView code) {
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
        if (kLanguages[i].code == code) {
            return i;
        }
    }
    return 0;
}

QLocale simplifiedChineseLocale() {
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
}

using Placeholder = std::pair<QLatin1String, QString>;

// One pass over `text`: each placeholder found is replaced, and the inserted values are not scanned again.
QString fillPlaceholders(const QString& text, std::initializer_list<Placeholder> placeholders) {
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const Placeholder* match = nullptr;
        if (text.at(i) == u'{') {
            for (const auto& placeholder : placeholders) {
                if (QStringView(text).sliced(i).startsWith(placeholder.first)) {
                    match = &placeholder;
                    break;
                }
            }
        }
        // The whole placeholder is skipped at once: "a {peer}" with "Bo" copies two characters,
        // then moves on by six and gives "a Bo". A brace that starts none of the listed
        // placeholders is copied like any other character.
        if (match != nullptr) {
            result += match->second;
            i += match->first.size();
        } else {
            result += text.at(i);
            ++i;
        }
    }
    return result;
}

} // namespace

// For a German locale the text comes from column 2; if that cell is null, column 1 is read. Only
// null triggers the fallback, so an empty text in the table is returned as empty. An unknown key
// comes back as its own name, also after the brand replacement.
QString AppLocalizations::_t(QStringView key) const {
    const auto index = keyIndex(key);
    const char* text = nullptr;
    if (index) {
        text = text_table_data::kTexts[columnOf(code())][*index];
        if (text == nullptr) {
            text = text_table_data::kTexts[kEnglishColumn][*index];
        }
    }
    return AppBrand::localize(text != nullptr ? QString::fromUtf8(text) : key.toString());
}

// The overload without arguments is the generated accessor, which has already replaced the brand
// words. Filling the name in afterwards keeps a file name that contains one of those words intact.
QString AppLocalizations::fileSendFailed(const QString& name) const {
    return fillPlaceholders(fileSendFailed(), {{QLatin1String("{name}"), name}});
}

QString AppLocalizations::savedTo(const QString& location) const {
    return fillPlaceholders(savedTo(), {{QLatin1String("{location}"), location}});
}

QString AppLocalizations::saveAfterReceive(const QString& location) const {
    return fillPlaceholders(saveAfterReceive(), {{QLatin1String("{location}"), location}});
}

QString AppLocalizations::fromPeer(const QString& peer) const {
    return fillPlaceholders(fromPeer(), {{QLatin1String("{peer}"), peer}});
}

QString AppLocalizations::sentTo(const QString& peer) const {
    return fillPlaceholders(sentTo(), {{QLatin1String("{peer}"), peer}});
}

QString AppLocalizations::minutesAgo(qint64 value) const {
    return fillPlaceholders(minutesAgo(), {{QLatin1String("{value}"), QString::number(value)}});
}

QString AppLocalizations::hoursAgo(qint64 value) const {
    return fillPlaceholders(hoursAgo(), {{QLatin1String("{value}"), QString::number(value)}});
}

QString AppLocalizations::daysAgo(qint64 value) const {
    return fillPlaceholders(daysAgo(), {{QLatin1String("{value}"), QString::number(value)}});
}

// The form is chosen before filling and by the total alone: with 1 completed, 4 failed and 5 in
// total, 5 decides.
QString AppLocalizations::transferFileSummary(qint64 completed, qint64 failed, qint64 total) const {
    return fillPlaceholders(PluralForms::select(transferFileSummary(), code(), total),
                            {{QLatin1String("{completed}"), QString::number(completed)},
                             {QLatin1String("{failed}"), QString::number(failed)},
                             {QLatin1String("{total}"), QString::number(total)}});
}

QString AppLocalizations::imageGroupTitle(qint64 count) const {
    return fillPlaceholders(PluralForms::select(imageGroupTitle(), code(), count),
                            {{QLatin1String("{count}"), QString::number(count)}});
}

// No plural form is selected here, so a "|" in this text would be shown as it stands.
QString AppLocalizations::connectedCount(qint64 count) const {
    return fillPlaceholders(connectedCount(), {{QLatin1String("{count}"), QString::number(count)}});
}

QString AppLocalizations::pendingConfirmCount(qint64 count) const {
    return fillPlaceholders(pendingConfirmCount(), {{QLatin1String("{count}"), QString::number(count)}});
}

QString AppLocalizations::kindLabel(TransferKindName kind) const {
    switch (kind) {
    case TransferKindName::text:
        return kindText();
    case TransferKindName::image:
        return kindImage();
    case TransferKindName::video:
        return kindVideo();
    case TransferKindName::audio:
        return kindAudio();
    case TransferKindName::file:
        return kindFile();
    case TransferKindName::clipboard:
        return kindClipboard();
    case TransferKindName::folderZip:
        return kindFolderZip();
    }
    // Reached only by a value outside the enumeration, since each named kind returns above.
    return kindFile();
}

const std::array<LanguageOption, AppLocalizations::kLanguageCount>& AppLocalizations::supportedLanguages() {
    return kLanguages;
}

// The loop starts at 1 because entry 0 carries a script and is built separately.
QList<QLocale> AppLocalizations::supportedLocales() {
    QList<QLocale> locales{simplifiedChineseLocale()};
    for (std::size_t i = 1; i < kLanguages.size(); ++i) {
        locales.append(QLocale(QLocale::codeToLanguage(kLanguages[i].code)));
    }
    return locales;
}

LanguageOption AppLocalizations::languageForCode(QStringView code) {
    return kLanguages[columnOf(code)];
}

QLocale AppLocalizations::localeForCode(QStringView code) {
    const std::size_t column = columnOf(code);
    if (column == 0) {
        // Also for codes outside the list: "zh-Hans" is no language code a locale could carry.
        return simplifiedChineseLocale();
    }
    return QLocale(QLocale::codeToLanguage(kLanguages[column].code));
}

// Only the language counts, so script and territory are dropped: a Portuguese locale of Portugal
// gives "pt", and a Traditional Chinese one gives "zh-Hans".
QString AppLocalizations::codeForLocale(const QLocale& locale) {
    const QString language = QLocale::languageToCode(locale.language());
    if (language == QLatin1String("zh")) {
        return kLanguages[0].code.toString();
    }
    return kLanguages[columnOf(language)].code.toString();
}

// The code goes to a locale and back to a code, so an unlisted one such as "it" yields the Chinese
// texts, not the English ones.
QString AppLocalizations::lookup(const QString& languageCode, const QString& key) {
    return AppLocalizations(localeForCode(languageCode))._t(key);
}

QStringList AppLocalizations::keys() {
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(text_table_data::kKeyCount));
    for (const char* key : text_table_data::kKeys) {
        keys.append(QString::fromLatin1(key));
    }
    return keys;
}
