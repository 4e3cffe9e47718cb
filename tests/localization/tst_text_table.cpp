// Integrity of the text table built from src/localization/texts/*.json: which keys each language
// holds, placeholders, empty texts, the exact special characters and the product name.

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTest>

#include "localization/app_localizations.h"
#include "localization/text_table_data.h"

namespace {

constexpr std::size_t kChineseColumn = 0;
constexpr std::size_t kEnglishColumn = 1;
constexpr qsizetype kKeyCount = 285;

const QStringList kDiagnosticsKeys{"copyTransferDiagnostics", "transferDiagnosticsCopied",
                                   "transferDiagnosticsUnlocked", "transferDiagnosticsLocked"};

// Texts that are the same as the English one by nature (product names); any other copy of the
// English text is a missing translation.
const QSet<QString> kSameEverywhere{"tarvellApp", "pelloryApp"};
// Words that the language writes as English does, as its own file managers and chat programs do.
const QSet<QString> kSameInLanguage{
    "de:ok",
    "de:chats",
    "de:name",
    "es:chats",
    "es:total",
    "es:audio",
    "es:kindAudio",
    "fr:ok",
    "fr:cache",
    "fr:total",
    "fr:images",
    "fr:kindImage",
    "fr:receiveLocationPhotos",
    "ja:ok",
    "pt:ok",
    "pt:cache",
    "pt:total",
};

std::size_t columnOf(const QString& code) {
    const auto& languages = AppLocalizations::supportedLanguages();
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (languages[i].code == code) {
            return i;
        }
    }
    qFatal("no such language %s", qPrintable(code));
}

// The texts of one language by key; absent keys are missing from the map.
QHash<QString, QString> textsOf(std::size_t column) {
    QHash<QString, QString> texts;
    for (std::size_t i = 0; i < text_table_data::kKeyCount; ++i) {
        if (const char* text = text_table_data::kTexts[column][i]) {
            texts.insert(QString::fromLatin1(text_table_data::kKeys[i]), QString::fromUtf8(text));
        }
    }
    return texts;
}

QStringList placeholdersOf(const QString& text) {
    static const QRegularExpression placeholder(QStringLiteral("\\{[A-Za-z]+\\}"));
    QStringList found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        found.append(it.next().captured());
    }
    found.sort();
    return found;
}

void addLanguageRows() {
    QTest::addColumn<QString>("code");
    for (const auto& option : AppLocalizations::supportedLanguages()) {
        const QString code = option.code.toString();
        QTest::newRow(qPrintable(code)) << code;
    }
}

} // namespace

class TestTextTable final : public QObject {
    Q_OBJECT

private slots:
    void keySets_data() { addLanguageRows(); }
    void keySets() {
        QFETCH(QString, code);
        const auto english = textsOf(kEnglishColumn);
        QCOMPARE(english.size(), kKeyCount);
        auto expected = QSet<QString>(english.keyBegin(), english.keyEnd());
        if (code != QLatin1String("en") && code != QLatin1String("zh-Hans")) {
            for (const auto& key : kDiagnosticsKeys) {
                expected.remove(key);
            }
        }
        const auto texts = textsOf(columnOf(code));
        const auto actual = QSet<QString>(texts.keyBegin(), texts.keyEnd());
        QStringList missing = QSet<QString>(expected).subtract(actual).values();
        QStringList extra = QSet<QString>(actual).subtract(expected).values();
        missing.sort();
        extra.sort();
        QVERIFY2(missing.isEmpty(), qPrintable(code + " lacks: " + missing.join(", ")));
        QVERIFY2(extra.isEmpty(), qPrintable(code + " has keys English lacks or must not have: " + extra.join(", ")));
        // Every key of the table is an English key, so no text hides behind a key only one language has.
        QCOMPARE(qsizetype(text_table_data::kKeyCount), kKeyCount);
    }

    void everyTextFilledAndTranslated_data() { addLanguageRows(); }
    void everyTextFilledAndTranslated() {
        QFETCH(QString, code);
        const auto english = textsOf(kEnglishColumn);
        const auto texts = textsOf(columnOf(code));
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            const QString& key = it.key();
            QVERIFY2(!it.value().trimmed().isEmpty(), qPrintable(code + ": empty text of " + key));
            // Only "mePrefix" ends in a blank: the preview follows it directly.
            if (key != QLatin1String("mePrefix")) {
                QVERIFY2(it.value() == it.value().trimmed(), qPrintable(code + ": blank around the text of " + key));
            } else {
                QVERIFY2(it.value().endsWith(u' ') && !it.value().endsWith(QLatin1String("  ")), qPrintable(code));
            }
            QVERIFY2(placeholdersOf(it.value()) == placeholdersOf(english.value(key)),
                     qPrintable(code + ": placeholders of " + key + ": " + it.value()));
            if (english.value(key).contains(QLatin1String("Parlio"))) {
                QVERIFY2(it.value().contains(QLatin1String("Parlio")), qPrintable(code + ": no Parlio in " + key));
            }
            QVERIFY2(!it.value().contains(QLatin1String("Velmora")) && !it.value().contains(QLatin1String("Drosset")),
                     qPrintable(code + ": an earlier brand word in " + key));
            if (code != QLatin1String("en") && !kSameEverywhere.contains(key) &&
                !kSameInLanguage.contains(code + ':' + key)) {
                QVERIFY2(it.value() != english.value(key), qPrintable(code + ": English text kept for " + key));
            }
        }
    }

    // The characters that must be exact: in English, and in Chinese where its text is fixed.
    void specialCharacters_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("absent");
        const QString apostrophe = QStringLiteral("’");
        const QString ellipsis = QStringLiteral("…");
        const QString threeStops = QStringLiteral("...");
        for (const char* key :
             {"webDiscoveryDescription", "cannotFindAnyone", "peerOfflineQueueFileHint", "fileQueuedForLanDelivery"}) {
            QTest::addRow("en %s apostrophe", key) << "en" << key << apostrophe << "'";
        }
        QTest::newRow("en folderPreparing ellipsis") << "en"
                                                     << "folderPreparing" << ellipsis << threeStops;
        for (const char* key : {"discoveringDevices", "scanningNearby", "connecting"}) {
            QTest::addRow("en %s full stops", key) << "en" << key << threeStops << ellipsis;
        }
        QTest::newRow("en middle dot") << "en"
                                       << "transferFileSummary" << QStringLiteral(" · ") << "";
        QTest::newRow("zh middle dot") << "zh-Hans"
                                       << "transferFileSummary" << QStringLiteral(" · ") << "";
        QTest::newRow("en arrows") << "en"
                                   << "nearbyWifiPermissionHint" << QStringLiteral(" → Parlio → ") << "->";
        QTest::newRow("en dash diagnostics") << "en"
                                             << "transferDiagnosticsCopied" << QStringLiteral(" — ") << "";
        QTest::newRow("en dash location") << "en"
                                          << "outgoingLocationUnavailable" << QStringLiteral("gone—use") << "";
        QTest::newRow("en non-breaking hyphen")
            << "en"
            << "fileQueuedForLanDelivery" << QStringLiteral("Wi\u2011Fi") << "Wi-Fi";
        QTest::newRow("en quotation marks") << "en"
                                            << "deleteFileConfirm" << QStringLiteral("“{name}”") << "\"";
        QTest::newRow("zh corner brackets") << "zh-Hans"
                                            << "deleteFileConfirm" << QStringLiteral("「{name}」") << "";
        QTest::newRow("en minutes") << "en"
                                    << "minutesAgo"
                                    << "{value}m ago"
                                    << "";
        QTest::newRow("zh minutes") << "zh-Hans"
                                    << "minutesAgo"
                                    << "{value}分钟前"
                                    << " ";
        QTest::newRow("zh hours") << "zh-Hans"
                                  << "hoursAgo"
                                  << "{value}小时前"
                                  << " ";
        QTest::newRow("zh days") << "zh-Hans"
                                 << "daysAgo"
                                 << "{value}天前"
                                 << " ";
    }
    void specialCharacters() {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QFETCH(QString, present);
        QFETCH(QString, absent);
        const QString text = textsOf(columnOf(code)).value(key);
        QVERIFY2(text.contains(present), qPrintable(text));
        if (!absent.isEmpty()) {
            QVERIFY2(!text.contains(absent), qPrintable(text));
        }
    }

    void mePrefixEndsWithBlank() {
        QCOMPARE(textsOf(kEnglishColumn).value("mePrefix"), QStringLiteral("Me: "));
        QCOMPARE(textsOf(kChineseColumn).value("mePrefix"), QStringLiteral("我: "));
    }

    // U+2011 belongs to the English "fileQueuedForLanDelivery" alone.
    void nonBreakingHyphenOnlyOnce() {
        for (std::size_t column = 0; column < text_table_data::kLanguageCount; ++column) {
            const auto texts = textsOf(column);
            for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
                const bool allowed = column == kEnglishColumn && it.key() == QLatin1String("fileQueuedForLanDelivery");
                QVERIFY2(allowed || !it.value().contains(QChar(0x2011)), qPrintable(it.key()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestTextTable)
#include "tst_text_table.moc"
