// Prints interface texts of one language, one "key<TAB>text" line each (line breaks as \n):
//   parlio_texts <language code> [key ...]     without keys, every key of the table.

#include <QString>
#include <QStringList>
#include <cstdio>

#include "localization/app_localizations.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <language code> [key ...]\n", argv[0]);
        return 2;
    }
    const QString code = QString::fromLocal8Bit(argv[1]);
    QStringList keys;
    for (int i = 2; i < argc; ++i) {
        keys.append(QString::fromLocal8Bit(argv[i]));
    }
    if (keys.isEmpty()) {
        keys = AppLocalizations::keys();
    }
    for (const auto& key : keys) {
        QString text = AppLocalizations::lookup(code, key);
        text.replace(u'\n', QLatin1String("\\n"));
        std::printf("%s\t%s\n", key.toUtf8().constData(), text.toUtf8().constData());
    }
    return 0;
}
