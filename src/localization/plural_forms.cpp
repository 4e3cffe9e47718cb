/*
 * Chooses the plural form of a text in two steps: the language code gives one of four rules, and
 * the rule turns the count into a position among the forms. For each rule, formIndex must stay
 * below what formCount returns.
 */
#include "localization/plural_forms.h"

#include <algorithm>

#include <QList>

namespace PluralForms {

namespace {

enum class Rule { single, oneOther, zeroOneOther, slavic };

Rule ruleOf(QStringView code) {
    if (code == u"en" || code == u"de" || code == u"es") {
        return Rule::oneOther;
    }
    // French and Brazilian Portuguese count 0 with 1; Hindi does too.
    if (code == u"fr" || code == u"pt" || code == u"hi") {
        return Rule::zeroOneOther;
    }
    if (code == u"ru") {
        return Rule::slavic;
    }
    return Rule::single;
}

} // namespace

int formCount(QStringView languageCode) {
    switch (ruleOf(languageCode)) {
    case Rule::single:
        return 1;
    case Rule::oneOther:
    case Rule::zeroOneOther:
        return 2;
    case Rule::slavic:
        return 3;
    }
    return 1;
}

int formIndex(QStringView languageCode, qint64 count) {
    // Negating as unsigned keeps the lowest qint64 value from overflowing; -1 becomes 1.
    const quint64 n = count < 0 ? 0 - static_cast<quint64>(count) : static_cast<quint64>(count);
    switch (ruleOf(languageCode)) {
    case Rule::single:
        return 0;
    case Rule::oneOther:
        return n == 1 ? 0 : 1;
    case Rule::zeroOneOther:
        return n <= 1 ? 0 : 1;
    case Rule::slavic: {
        const quint64 last = n % 10;
        const quint64 lastTwo = n % 100;
        // The teens are exceptions: 21 gives 0 and 22 gives 1, but 11 and 12 both give 2.
        if (last == 1 && lastTwo != 11) {
            return 0;
        }
        if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) {
            return 1;
        }
        return 2;
    }
    }
    return 0;
}

QString select(const QString& text, QStringView languageCode, qint64 count) {
    if (!text.contains(kSeparator)) {
        return text;
    }
    const QList<QStringView> forms = QStringView(text).split(kSeparator);
    // split returns at least one part, so the limit is never negative. Two forms with index 2 give
    // the last one.
    const qsizetype index = std::min<qsizetype>(formIndex(languageCode, count), forms.size() - 1);
    return forms.at(index).toString();
}

} // namespace PluralForms
