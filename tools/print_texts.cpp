// Prints interface texts of one language, one "key<TAB>text" line each (line breaks as \n):
//   parlio_texts <language code> [key ...]              without keys, every key of the table
//   parlio_texts <language code> --count N key ...      counted texts in the form for N, with
//                                                       "{count}" and "{total}" filled in

#include <cstdio>
#include <optional>

#include <QString>
#include <QStringList>

#include "localization/app_localizations.h"
#include "localization/plural_forms.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <language code> [--count N] [key ...]\n", argv[0]);
        return 2;
    }
    const QString code = QString::fromLocal8Bit(argv[1]);
    int first = 2;
    std::optional<qint64> count;
    if (argc > 3 && QString::fromLocal8Bit(argv[2]) == QLatin1String("--count")) {
        bool ok = false;
        count = QString::fromLocal8Bit(argv[3]).toLongLong(&ok);
        if (!ok) {
            std::fprintf(stderr, "%s: --count needs a whole number\n", argv[0]);
            return 2;
        }
        first = 4;
    }
    QStringList keys;
    for (int i = first; i < argc; ++i) {
        keys.append(QString::fromLocal8Bit(argv[i]));
    }
    if (keys.isEmpty()) {
        keys = AppLocalizations::keys();
    }
    const QString language = AppLocalizations::languageForCode(code).code.toString();
    for (const auto& key : keys) {
        QString text = AppLocalizations::lookup(code, key);
        if (count) {
            const QString number = QString::number(*count);
            text = PluralForms::select(text, language, *count)
                       .replace(QLatin1String("{count}"), number)
                       .replace(QLatin1String("{total}"), number);
        }
        text.replace(u'\n', QLatin1String("\\n"));
        std::printf("%s\t%s\n", key.toUtf8().constData(), text.toUtf8().constData());
    }
    return 0;
}
