/*
 * Serves the interface texts of one language and fills names and numbers into them. The texts come
 * from a pair of functions shared by all instances, AppLocalizations unless setLookup replaces
 * them. Each instance copies the text of every listed key into m_strings at construction and again
 * when its language changes. The methods with arguments fetch a text by key, some choose its
 * plural form by a count, and filledText then puts the values in.
 */
#include "app/localization/app_texts.h"

#include "localization/app_localizations.h"
#include "localization/plural_forms.h"

namespace {

// A static inside a function is set up at first use, so the default source is there even for code
// that runs during static initialisation.
AppTexts::Lookup& lookupSlot() {
    static AppTexts::Lookup slot = &AppLocalizations::lookup;
    return slot;
}

AppTexts::KeyList& keysSlot() {
    static AppTexts::KeyList slot = &AppLocalizations::keys;
    return slot;
}

} // namespace

// An empty function restores the default for its half of the pair. Existing instances keep the
// strings they copied until their next change of language, so the source is best set before they
// are created.
void AppTexts::setLookup(Lookup lookup, KeyList keys) {
    lookupSlot() = lookup ? std::move(lookup) : Lookup(&AppLocalizations::lookup);
    keysSlot() = keys ? std::move(keys) : KeyList(&AppLocalizations::keys);
}

QString AppTexts::lookup(const QString& languageCode, const QString& key) {
    return lookupSlot()(languageCode, key);
}

QStringList AppTexts::keys() {
    return keysSlot()();
}

AppTexts::AppTexts(QObject* parent) : QObject(parent), m_languageCode(QStringLiteral("zh-Hans")) {
    refreshStrings();
}

void AppTexts::setLanguageCode(const QString& languageCode) {
    // A new object starts as zh-Hans with its strings loaded, so asking it for zh-Hans does
    // nothing and sends no signal.
    if (languageCode == m_languageCode) {
        return;
    }
    m_languageCode = languageCode;
    // The strings are replaced before the signal, so that listeners find the new language in
    // m_strings.
    refreshStrings();
    emit languageChanged();
}

void AppTexts::refreshStrings() {
    for (const QString& key : keys()) {
        m_strings.insert(key, lookup(m_languageCode, key));
    }
}

QString AppTexts::filled(const QString& key, const QList<std::pair<QString, QString>>& values) const {
    return filledText(t(key), values);
}

QString AppTexts::counted(const QString& key, qint64 count) const {
    return PluralForms::select(t(key), m_languageCode, count);
}

QString AppTexts::filledText(const QString& source, const QList<std::pair<QString, QString>>& values) {
    // One pass over the looked-up text: a value that itself holds a placeholder stays as it is.
    QString out;
    out.reserve(source.size());
    qsizetype i = 0;
    while (i < source.size()) {
        bool replaced = false;
        if (source.at(i) == QLatin1Char('{')) {
            // In "To {peer}" the token matches at 3, the value is appended and i moves on by 6,
            // past the closing brace. A brace that starts no listed token is copied like any other
            // character.
            for (const auto& [name, value] : values) {
                const QString token = QLatin1Char('{') + name + QLatin1Char('}');
                if (QStringView(source).mid(i).startsWith(token)) {
                    out += value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += source.at(i);
            ++i;
        }
    }
    return out;
}

QString AppTexts::fileSendFailed(const QString& name) const {
    return filled(QStringLiteral("fileSendFailed"), {{QStringLiteral("name"), name}});
}
QString AppTexts::savedTo(const QString& location) const {
    return filled(QStringLiteral("savedTo"), {{QStringLiteral("location"), location}});
}
QString AppTexts::saveAfterReceive(const QString& location) const {
    return filled(QStringLiteral("saveAfterReceive"), {{QStringLiteral("location"), location}});
}
QString AppTexts::fromPeer(const QString& peer) const {
    return filled(QStringLiteral("fromPeer"), {{QStringLiteral("peer"), peer}});
}
QString AppTexts::sentTo(const QString& peer) const {
    return filled(QStringLiteral("sentTo"), {{QStringLiteral("peer"), peer}});
}
// The number goes in as plain digits without grouping, and no plural form is chosen, so one text
// has to suit every value.
QString AppTexts::minutesAgo(qint64 value) const {
    return filled(QStringLiteral("minutesAgo"), {{QStringLiteral("value"), QString::number(value)}});
}
QString AppTexts::hoursAgo(qint64 value) const {
    return filled(QStringLiteral("hoursAgo"), {{QStringLiteral("value"), QString::number(value)}});
}
QString AppTexts::daysAgo(qint64 value) const {
    return filled(QStringLiteral("daysAgo"), {{QStringLiteral("value"), QString::number(value)}});
}
QString AppTexts::transferFileSummary(qint64 completed, qint64 failed, qint64 total) const {
    // The total alone picks the plural form, and the three numbers are filled in afterwards: with
    // 1 completed of 3, the form is the one for 3.
    return filledText(counted(QStringLiteral("transferFileSummary"), total),
                      {{QStringLiteral("completed"), QString::number(completed)},
                       {QStringLiteral("failed"), QString::number(failed)},
                       {QStringLiteral("total"), QString::number(total)}});
}
QString AppTexts::imageGroupTitle(qint64 count) const {
    return filledText(counted(QStringLiteral("imageGroupTitle"), count),
                      {{QStringLiteral("count"), QString::number(count)}});
}
QString AppTexts::connectedCount(qint64 count) const {
    return filled(QStringLiteral("connectedCount"), {{QStringLiteral("count"), QString::number(count)}});
}
QString AppTexts::pendingConfirmCount(qint64 count) const {
    return filled(QStringLiteral("pendingConfirmCount"), {{QStringLiteral("count"), QString::number(count)}});
}
