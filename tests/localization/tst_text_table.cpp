// Integrity of the text table built from src/localization/texts/*.json: which keys each language
// holds, placeholders, empty texts, the exact special characters and the product name.

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTest>

#include "localization/app_localizations.h"
#include "localization/plural_forms.h"
#include "localization/text_table_data.h"

namespace {

// Both constants index the first dimension of kTexts directly, without going through columnOf().
// They hold only while Chinese is the first language of the table and English the second; a
// reordered table would make the tests below measure against the wrong language.
constexpr std::size_t kChineseColumn = 0;
constexpr std::size_t kEnglishColumn = 1;
// The count the README's "Interface texts" section documents, with every key beyond the original 278.
constexpr qsizetype kKeyCount = 288;

// The texts read in the form for a count; only these may hold the form separator.
const QStringList kCountedKeys{"transferFileSummary", "imageGroupTitle"};

// Only English and Simplified Chinese hold these keys. keySets() takes them out of the expected
// set for each other language, so a translation of one of them elsewhere is reported as an extra
// key.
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
    "de:album",
    "de:audio",
    "de:kindAudio",
    "de:receiveLocationAudio",
    "de:video",
    "de:kindVideo",
    "de:videos",
    "de:receiveLocationVideos",
    "de:cache",
    "de:realtime",
    "es:chats",
    "es:total",
    "es:audio",
    "es:kindAudio",
    "es:fileStatusError",
    "fr:ok",
    "fr:album",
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

// Turns a language code into its position in supportedLanguages(), which the tests then use as the
// column of kTexts. The two lists must therefore keep the same order, or a test reads one language
// under the code of another.
std::size_t columnOf(const QString& code) {
    const auto& languages = AppLocalizations::supportedLanguages();
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (languages[i].code == code) {
            return i;
        }
    }
    // qFatal() does not return, so the function needs no value here. A misspelt code ends the
    // whole test program instead of failing one row.
    qFatal("no such language %s", qPrintable(code));
}

// The texts of one language by key; absent keys are missing from the map.
QHash<QString, QString> textsOf(std::size_t column) {
    // The hash has no fixed order. When several texts of a language are wrong, the one reported
    // first can change from run to run.
    QHash<QString, QString> texts;
    for (std::size_t i = 0; i < text_table_data::kKeyCount; ++i) {
        // A null pointer means that the language lacks the key. An empty string is not null, so it
        // does enter the map, and everyTextFilledAndTranslated() then reports it as an empty text
        // rather than keySets() as a missing key.
        if (const char* text = text_table_data::kTexts[column][i]) {
            texts.insert(QString::fromLatin1(text_table_data::kKeys[i]), QString::fromUtf8(text));
        }
    }
    return texts;
}

// Returns the placeholders as a sorted list, so a translation may reorder them but not drop,
// rename or repeat them: "{a} of {b}" equals "{b}: {a}", while "{a} {a}" gives two entries and
// differs from "{a}". Names count only if they consist of ASCII letters.
QStringList placeholdersOf(QStringView text) {
    static const QRegularExpression placeholder(QStringLiteral("\\{[A-Za-z]+\\}"));
    QStringList found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        found.append(it.next().captured());
    }
    found.sort();
    return found;
}

// A counted text's forms; any other text is its one form.
QList<QStringView> formsOf(const QString& text) {
    // The views point into the caller's string, which must outlive the list. Empty parts are kept,
    // so a doubled or trailing separator shows up as an empty form, and a text without a
    // separator, even an empty one, gives exactly one form. Callers rely on that when they take
    // first().
    return QStringView(text).split(PluralForms::kSeparator);
}

// A label as a reader tells it from another: without the case and the trailing dots of a
// running state ("Scanning..." and "Scanning" say the same).
QString asRead(const QString& text) {
    // The result serves comparison only and is not shown. "Connecting..." becomes "connecting"; a
    // text made of dots alone becomes empty, which ends the loop.
    QString out = text.trimmed().toCaseFolded();
    while (out.endsWith(u'.') || out.endsWith(QChar(0x2026))) {
        out.chop(1);
    }
    return out;
}

// Gives a test one row per supported language, tagged with its code. The column name must stay
// "code", because the tests fetch it under that name. A newly supported language is picked up by
// each of these tests without a change here.
void addLanguageRows() {
    QTest::addColumn<QString>("code");
    for (const auto& option : AppLocalizations::supportedLanguages()) {
        const QString code = option.code.toString();
        QTest::newRow(qPrintable(code)) << code;
    }
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data. The class has no fields: each test builds its own maps from the table, so no
// test depends on another having run. A failed check leaves the test function at once, so a row
// reports only its first fault.
class TestTextTable final : public QObject {
    Q_OBJECT

private slots:
    void keySets_data() { addLanguageRows(); }
    void keySets() {
        QFETCH(QString, code);
        const auto english = textsOf(kEnglishColumn);
        // English is the reference for all other languages, so its own size is pinned first.
        // Adding or removing a key means changing kKeyCount at the top as well.
        QCOMPARE(english.size(), kKeyCount);
        auto expected = QSet<QString>(english.keyBegin(), english.keyEnd());
        // English and Simplified Chinese must hold the full set, diagnostics texts included; for
        // the others those keys are forbidden, not merely optional.
        if (code != QLatin1String("en") && code != QLatin1String("zh-Hans")) {
            for (const auto& key : kDiagnosticsKeys) {
                expected.remove(key);
            }
        }
        const auto texts = textsOf(columnOf(code));
        const auto actual = QSet<QString>(texts.keyBegin(), texts.keyEnd());
        // subtract() changes the set it is called on, so each difference works on a copy and both
        // originals stay whole for the other direction. Sorting gives the failure message a stable
        // order, which the sets alone do not have.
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
                // The text must end in exactly one ordinary space: "Me: " passes, while "Me:" and
                // a text with two spaces at the end fail.
                QVERIFY2(it.value().endsWith(u' ') && !it.value().endsWith(QLatin1String("  ")), qPrintable(code));
            }
            // A key that English lacks gives an empty string here and so no placeholders to
            // compare with. Such a key is reported by name in keySets().
            const QString englishText = english.value(key);
            // Each form is compared with the first English form, however many forms either side
            // has. English goes through the same loop as a row of its own, which ensures that its
            // later forms carry the same placeholders as its first.
            for (const QStringView form : formsOf(it.value())) {
                QVERIFY2(placeholdersOf(form) == placeholdersOf(formsOf(englishText).first()),
                         qPrintable(code + ": placeholders of " + key + ": " + it.value()));
            }
            if (english.value(key).contains(QLatin1String("Parlio"))) {
                QVERIFY2(it.value().contains(QLatin1String("Parlio")), qPrintable(code + ": no Parlio in " + key));
            }
            QVERIFY2(!it.value().contains(QLatin1String("Velmora")) && !it.value().contains(QLatin1String("Drosset")),
                     qPrintable(code + ": an earlier brand word in " + key));
            // The exemptions only switch this comparison off; they do not require the texts to be
            // equal. The entries of kSameInLanguage join code and key, so "de:ok" excuses German
            // alone, while a key in kSameEverywhere is excused for each language.
            if (code != QLatin1String("en") && !kSameEverywhere.contains(key) &&
                !kSameInLanguage.contains(code + ':' + key)) {
                QVERIFY2(it.value() != english.value(key), qPrintable(code + ": English text kept for " + key));
            }
        }
    }

    // The characters that must be exact: in English, and in Chinese where its text is fixed.
    void specialCharacters_data() {
        // Each row names one text, a piece it must contain and a piece it must not. The check is
        // by substring, so the rest of the wording may change freely. An empty "absent" means that
        // nothing is forbidden.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("absent");
        const QString apostrophe = QStringLiteral("’");
        const QString ellipsis = QStringLiteral("…");
        const QString threeStops = QStringLiteral("...");
        for (const char* key :
             {"webDiscoveryDescription", "cannotFindAnyone", "peerOfflineQueueFileHint", "fileQueuedForLanDelivery"}) {
            // The typographic apostrophe is required and the straight one forbidden, so a text
            // that mixes the two fails as well.
            QTest::addRow("en %s apostrophe", key) << "en" << key << apostrophe << "'";
        }
        // This text takes the single ellipsis character, while the three in the loop below take
        // three separate full stops. The two rules are opposites, so the texts cannot be unified
        // without changing these rows.
        QTest::newRow("en folderPreparing ellipsis") << "en"
                                                     << "folderPreparing" << ellipsis << threeStops;
        for (const char* key : {"discoveringDevices", "scanningNearby", "connecting"}) {
            QTest::addRow("en %s full stops", key) << "en" << key << threeStops << ellipsis;
        }
        QTest::newRow("en middle dot") << "en"
                                       << "transferFileSummary" << QStringLiteral(" · ") << "";
        QTest::newRow("zh middle dot") << "zh-Hans"
                                       << "transferFileSummary" << QStringLiteral(" · ") << "";
        // The expected piece spans the product name between its two arrows, so it also fixes the
        // order of the steps and the blanks around the arrows.
        QTest::newRow("en arrows") << "en"
                                   << "nearbyWifiPermissionHint" << QStringLiteral(" → Parlio → ") << "->";
        QTest::newRow("en dash diagnostics") << "en"
                                             << "transferDiagnosticsCopied" << QStringLiteral(" — ") << "";
        QTest::newRow("en dash location") << "en"
                                          << "outgoingLocationUnavailable" << QStringLiteral("gone—use") << "";
        // The hyphen is written as an escape because on screen it looks like the ordinary one. The
        // forbidden "Wi-Fi" has the ordinary hyphen and catches a text retyped by hand.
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
        // A forbidden single blank means that the whole Chinese text may hold none: "{value}分钟前"
        // passes, and a blank anywhere else in the text fails. The hour and day rows below follow
        // the same rule.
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
        // A key the language lacks gives an empty text, which cannot contain the required piece,
        // so it fails at the next check.
        const QString text = textsOf(columnOf(code)).value(key);
        QVERIFY2(text.contains(present), qPrintable(text));
        // Every string contains the empty string, so without this guard each row that forbids
        // nothing would fail.
        if (!absent.isEmpty()) {
            QVERIFY2(!text.contains(absent), qPrintable(text));
        }
    }

    // A counted text has one form (it fits every count) or one per plural category of its language.
    void countedTextsHoldTheirLanguagesForms_data() { addLanguageRows(); }
    void countedTextsHoldTheirLanguagesForms() {
        QFETCH(QString, code);
        const auto texts = textsOf(columnOf(code));
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            const qsizetype forms = formsOf(it.value()).size();
            if (kCountedKeys.contains(it.key())) {
                // A single form is accepted for every language, since some wordings fit any count.
                // Otherwise the number must match exactly: where formCount() gives 3, a text with
                // 1 or 3 forms passes and one with 2 fails.
                QVERIFY2(forms == 1 || forms == PluralForms::formCount(code), qPrintable(code + ": " + it.value()));
                for (const QStringView form : formsOf(it.value())) {
                    // The check for surrounding blanks in everyTextFilledAndTranslated() sees only
                    // the ends of the whole text. A blank beside a separator, or an empty form
                    // between two separators, is found only here.
                    QVERIFY2(!form.trimmed().isEmpty() && form == form.trimmed(), qPrintable(code + ": " + it.value()));
                }
            } else {
                QVERIFY2(forms == 1, qPrintable(code + ": a form separator in " + it.key()));
            }
        }
    }

    // Both counted texts for 1, 2, 5 and 21 in every language; the summary counts
    // n - 1 done and 1 failed of n, so each number shows where it stands.
    void countsReadRight_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        const QList<int> counts{1, 2, 5, 21};
        // The expected texts are matched to the counts by position, so each list needs one entry
        // per count, in the order 1, 2, 5, 21. The third text of a list belongs to count 5.
        const auto add = [&](const char* code, const char* key, const QStringList& expected) {
            for (qsizetype i = 0; i < counts.size(); ++i) {
                QTest::addRow("%s %s %d", code, key, counts[i]) << code << key << counts[i] << expected[i];
            }
        };
        add("zh-Hans", "imageGroupTitle", {"1 张图片", "2 张图片", "5 张图片", "21 张图片"});
        add("en", "imageGroupTitle", {"1 Image", "2 Images", "5 Images", "21 Images"});
        add("de", "imageGroupTitle", {"1 Bild", "2 Bilder", "5 Bilder", "21 Bilder"});
        add("es", "imageGroupTitle", {"1 imagen", "2 imágenes", "5 imágenes", "21 imágenes"});
        add("fr", "imageGroupTitle", {"1 image", "2 images", "5 images", "21 images"});
        add("hi", "imageGroupTitle", {"1 इमेज", "2 इमेज", "5 इमेज", "21 इमेज"});
        add("ja", "imageGroupTitle", {"画像 1 枚", "画像 2 枚", "画像 5 枚", "画像 21 枚"});
        add("ko", "imageGroupTitle", {"이미지 1장", "이미지 2장", "이미지 5장", "이미지 21장"});
        add("pt", "imageGroupTitle", {"1 imagem", "2 imagens", "5 imagens", "21 imagens"});
        // Russian is the reason for these four counts: 1, 2 and 5 each take a different noun
        // ending, and 21 returns to the one used for 1. A rule that only told one from many would
        // fail at 5 or 21.
        add("ru", "imageGroupTitle", {"1 изображение", "2 изображения", "5 изображений", "21 изображение"});
        add("zh-Hans", "transferFileSummary",
            {"完成 0 · 失败 1 · 共 1 个文件", "完成 1 · 失败 1 · 共 2 个文件", "完成 4 · 失败 1 · 共 5 个文件",
             "完成 20 · 失败 1 · 共 21 个文件"});
        add("en", "transferFileSummary",
            {"0 done · 1 failed · 1 file", "1 done · 1 failed · 2 files", "4 done · 1 failed · 5 files",
             "20 done · 1 failed · 21 files"});
        add("de", "transferFileSummary",
            {"0 fertig · 1 fehlgeschlagen · 1 Datei", "1 fertig · 1 fehlgeschlagen · 2 Dateien",
             "4 fertig · 1 fehlgeschlagen · 5 Dateien", "20 fertig · 1 fehlgeschlagen · 21 Dateien"});
        // The labels stand before their numbers, so the wording is the same for each count:
        // "Archivos: 1" and "Archivos: 21" differ only in the number.
        add("es", "transferFileSummary",
            {"Completados: 0 · Con error: 1 · Archivos: 1", "Completados: 1 · Con error: 1 · Archivos: 2",
             "Completados: 4 · Con error: 1 · Archivos: 5", "Completados: 20 · Con error: 1 · Archivos: 21"});
        // The blank before each colon is a no-break space, written as an escape because it cannot
        // be told from an ordinary one in the source. An ordinary blank in the text makes the
        // comparison fail.
        add("fr", "transferFileSummary",
            {QStringLiteral("Terminés\u00a0: 0 · Échecs\u00a0: 1 · Fichiers\u00a0: 1"),
             QStringLiteral("Terminés\u00a0: 1 · Échecs\u00a0: 1 · Fichiers\u00a0: 2"),
             QStringLiteral("Terminés\u00a0: 4 · Échecs\u00a0: 1 · Fichiers\u00a0: 5"),
             QStringLiteral("Terminés\u00a0: 20 · Échecs\u00a0: 1 · Fichiers\u00a0: 21")});
        add("hi", "transferFileSummary",
            {"पूरी: 0 · विफल: 1 · कुल फ़ाइलें: 1", "पूरी: 1 · विफल: 1 · कुल फ़ाइलें: 2", "पूरी: 4 · विफल: 1 · कुल फ़ाइलें: 5",
             "पूरी: 20 · विफल: 1 · कुल फ़ाइलें: 21"});
        add("ja", "transferFileSummary",
            {"完了 0 · 失敗 1 · 全 1 件", "完了 1 · 失敗 1 · 全 2 件", "完了 4 · 失敗 1 · 全 5 件",
             "完了 20 · 失敗 1 · 全 21 件"});
        add("ko", "transferFileSummary",
            {"완료 0 · 실패 1 · 총 1개 파일", "완료 1 · 실패 1 · 총 2개 파일", "완료 4 · 실패 1 · 총 5개 파일",
             "완료 20 · 실패 1 · 총 21개 파일"});
        add("pt", "transferFileSummary",
            {"Concluídos: 0 · Com falha: 1 · Arquivos: 1", "Concluídos: 1 · Com falha: 1 · Arquivos: 2",
             "Concluídos: 4 · Com falha: 1 · Arquivos: 5", "Concluídos: 20 · Com falha: 1 · Arquivos: 21"});
        add("ru", "transferFileSummary",
            {"Готово: 0 · Ошибок: 1 · Всего файлов: 1", "Готово: 1 · Ошибок: 1 · Всего файлов: 2",
             "Готово: 4 · Ошибок: 1 · Всего файлов: 5", "Готово: 20 · Ошибок: 1 · Всего файлов: 21"});
    }
    void countsReadRight() {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QFETCH(int, count);
        QFETCH(QString, expected);
        // Unlike the tests that read the raw table, this one goes through AppLocalizations, so it
        // covers the choice of the form and the filling of the numbers as well as the text itself.
        const AppLocalizations texts(AppLocalizations::localeForCode(code));
        // The arguments are done, failed and total. For count 5 the call is transferFileSummary(4,
        // 1, 5), and the English result is "4 done · 1 failed · 5 files". A key other than
        // "imageGroupTitle" falls to the summary, so a third counted text needs its own branch
        // here.
        const QString actual = key == QLatin1String("imageGroupTitle") ? texts.imageGroupTitle(count)
                                                                       : texts.transferFileSummary(count - 1, 1, count);
        QCOMPARE(actual, expected);
    }

    // French keeps its blank before ? ! ; : and inside « » on the line: a narrow no-break space
    // (U+202F) before ? ! ;, a no-break space (U+00A0) before : and inside the guillemets.
    void frenchSpacesDoNotBreak() {
        const QChar narrow(0x202F);
        const QChar noBreak(0x00A0);
        const auto texts = textsOf(columnOf(QStringLiteral("fr")));
        qsizetype marks = 0;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            const QString& text = it.value();
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                // At either end of the text the neighbour is a null character, which equals
                // neither of the two spaces. A text that begins with a question mark or ends with
                // an opening guillemet therefore fails instead of reading out of bounds.
                const QChar before = i > 0 ? text.at(i - 1) : QChar();
                const QChar after = i + 1 < text.size() ? text.at(i + 1) : QChar();
                const QString where = it.key() + ": " + text;
                if (c == u'?' || c == u'!' || c == u';') {
                    QVERIFY2(before == narrow, qPrintable(where));
                } else if (c == u':' || c == u'»') {
                    QVERIFY2(before == noBreak, qPrintable(where));
                } else if (c == u'«') {
                    QVERIFY2(after == noBreak, qPrintable(where));
                } else {
                    // Other characters skip the counter below, so marks counts only punctuation
                    // that has passed its check. A pair of guillemets counts as two.
                    continue;
                }
                ++marks;
            }
        }
        // The rule is met by texts that have the marks, not by a table without any.
        QVERIFY(marks >= 9);
    }

    // Labels that stand in one place, or beside each other, must read differently in every
    // language: otherwise two states (queued and pending, stopped and paused) look the same.
    void labelsShownTogetherDiffer_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("keys");
        // Each entry is a place in the interface with the keys of the labels seen there together.
        // A key may stand in several places, as "connecting" and "audio" could, because labels are
        // compared only within one place.
        const QList<std::pair<const char*, QStringList>> places{
            {"transfer details status",
             {"queued", "fileStatusPending", "fileStatusTransferring", "paused", "fileStatusCompleted",
              "fileStatusError", "fileStatusCancelled"}},
            {"radar with scanning off", {"scanStopped", "scanningPaused"}},
            {"incoming bubble", {"receive", "reject", "received", "rejected"}},
            {"progress buttons", {"pause", "resume", "cancelTransfer"}},
            {"scan button", {"startScan", "stopCurrentScan"}},
            {"link states", {"notConnected", "connecting", "connected", "connectionFailedRescan"}},
            {"scan switch row", {"discoverDevices", "scanningNearby"}},
            {"navigation", {"discover", "chats", "webTransfer", "history", "me", "settings"}},
            {"history chips", {"all", "files", "images", "videos", "audio"}},
            {"attachment panel", {"album", "video", "audio", "file", "clipboard", "folder"}},
        };
        for (const auto& option : AppLocalizations::supportedLanguages()) {
            const QString code = option.code.toString();
            for (const auto& [place, keys] : places) {
                // Each language is combined with each place, and the tag names both, for example
                // "de navigation", so a failure shows where the two labels meet.
                QTest::addRow("%s %s", qPrintable(code), place) << code << keys;
            }
        }
    }
    void labelsShownTogetherDiffer() {
        QFETCH(QString, code);
        QFETCH(QStringList, keys);
        const auto texts = textsOf(columnOf(code));
        for (qsizetype a = 0; a < keys.size(); ++a) {
            // A missing key would read as an empty text and differ from any real label, so the
            // comparison alone would let it pass. The outer loop reaches each key, so each is
            // checked for presence.
            QVERIFY2(texts.contains(keys[a]), qPrintable(keys[a]));
            // Starting after a compares each pair once and no label with itself; seven keys give
            // 21 comparisons.
            for (qsizetype b = a + 1; b < keys.size(); ++b) {
                QVERIFY2(asRead(texts.value(keys[a])) != asRead(texts.value(keys[b])),
                         qPrintable(code + ": " + keys[a] + " and " + keys[b] + " both read " + texts.value(keys[a])));
            }
        }
    }

    // The Discover entry names a page, not the search: its text is no word of the search box
    // or of the scan buttons, or the entry reads as "Search".
    void discoverIsNotTheSearchWord_data() { addLanguageRows(); }
    void discoverIsNotTheSearchWord() {
        QFETCH(QString, code);
        // Words are split at blanks and punctuation, and the option extends \s to Unicode spaces
        // such as the no-break space in French. In a text written without blanks, a whole run
        // between punctuation marks counts as one word.
        static const QRegularExpression between(QStringLiteral("[\\s\\p{P}]+"),
                                                QRegularExpression::UseUnicodePropertiesOption);
        const auto texts = textsOf(columnOf(code));
        const QString discover = asRead(texts.value(QStringLiteral("discover")));
        // An empty text would never be found among the words, as empty parts are skipped, so a
        // missing "discover" would pass the loop unnoticed.
        QVERIFY(!discover.isEmpty());
        for (const char* key : {"searchFilesOrDevices", "startScan", "stopCurrentScan"}) {
            const QString other = texts.value(QLatin1String(key));
            const QStringList words = asRead(other).split(between, Qt::SkipEmptyParts);
            // The word list cannot contain a label of several words, so the second comparison
            // covers the case where the whole texts are equal. Both sides went through asRead(),
            // so case and trailing dots make no difference.
            QVERIFY2(!words.contains(discover) && asRead(other) != discover,
                     qPrintable(code + ": discover \"" + texts.value("discover") + "\" is a word of " + key + " " + other));
        }
    }

    // One thing, one name: every key of a row uses the language's one word for the thing.
    void glossary_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("word");
        // The keys shared by the rows on the profile picture. Some languages add "saveAvatar" or
        // "changeAvatar" to them; where a row leaves these out, as in French and Portuguese, their
        // wording is not tied to the word.
        const QStringList avatarFlow{"avatar", "uploadAvatarImage", "dropOrChooseAvatar", "avatarSaveHint",
                                     "noAvatarSelected"};
        QTest::newRow("fr profile photo") << "fr" << avatarFlow << "photo de profil";
        QTest::newRow("pt profile photo") << "pt" << avatarFlow << "foto do perfil";
        QTest::newRow("es profile photo") << "es" << (avatarFlow + QStringList{"saveAvatar"}) << "foto de perfil";
        QTest::newRow("de profile picture") << "de" << (avatarFlow + QStringList{"saveAvatar"}) << "Profilbild";
        QTest::newRow("ru avatar") << "ru" << (avatarFlow + QStringList{"saveAvatar", "changeAvatar"}) << "аватар";
        QTest::newRow("ko scan") << "ko"
                                 << QStringList{"startScan", "stopCurrentScan", "scanStopped", "scanningNearby",
                                                "scanningPaused", "connectionFailedRescan"}
                                 << "스캔";
        QTest::newRow("hi save") << "hi" << QStringList{"save", "saveAvatar", "avatarSaveHint", "saveWebTransferQrCode"}
                                 << "सेव";
        QTest::newRow("hi pause") << "hi" << QStringList{"pause", "paused", "scanningPaused"} << "पॉज़";
        QTest::newRow("fr pause") << "fr" << QStringList{"pause", "paused", "scanningPaused"} << "pause";
        QTest::newRow("es offline") << "es" << QStringList{"offlineCannotSend", "peerOfflineQueueFileHint"}
                                    << "Desconectado";
        QTest::newRow("zh link id") << "zh-Hans" << QStringList{"linkIdCopied"} << "Link ID";
        // The receive switch asks before anything is received; it is no receipt sent back.
        const QStringList askFirst{"receiveConfirmation", "receiveConfirmationSubtitle"};
        QTest::newRow("de ask first") << "de" << askFirst << "Vor dem Empfang";
        QTest::newRow("es ask first") << "es" << askFirst << "antes de recibir";
        QTest::newRow("fr ask first") << "fr" << askFirst << "avant de recevoir";
        QTest::newRow("hi ask first") << "hi" << askFirst << "पाने से पहले";
        QTest::newRow("ja ask first") << "ja" << askFirst << "前に確認";
        QTest::newRow("ko ask first") << "ko" << askFirst << "받기 전";
        QTest::newRow("pt ask first") << "pt" << askFirst << "antes de receber";
        QTest::newRow("ru ask first") << "ru" << askFirst << "перед приёмом";
    }
    void glossary() {
        QFETCH(QString, code);
        QFETCH(QStringList, keys);
        QFETCH(QString, word);
        const auto texts = textsOf(columnOf(code));
        for (const QString& key : keys) {
            // The word may stand anywhere and in either case, so a capital at the start of a label
            // and an ending added to the word both pass: "аватар" is also found in "аватара". A
            // missing key reads as empty and fails.
            QVERIFY2(texts.value(key).contains(word, Qt::CaseInsensitive),
                     qPrintable(code + ": " + key + " \"" + texts.value(key) + "\" lacks \"" + word + "\""));
        }
    }

    // Hindi writes the anusvara (दिखाएं, जहां), never the chandrabindu.
    void hindiWritesTheAnusvara() {
        const auto texts = textsOf(columnOf(QStringLiteral("hi")));
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            // U+0901 is the chandrabindu; a single one in any Hindi text fails the test.
            QVERIFY2(!it.value().contains(QChar(0x0901)), qPrintable(it.key() + ": " + it.value()));
        }
    }

    // A label with its number, punctuated by the language: English and Chinese read the label,
    // ": " and the number; French keeps its no-break space; Japanese a full-width colon.
    void labelsWithNumbers_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en connected") << "en" << "connectedCount" << 3 << "Connected: 3";
        QTest::newRow("zh connected") << "zh-Hans" << "connectedCount" << 3 << "已连接: 3";
        QTest::newRow("en pending") << "en" << "pendingConfirmCount" << 7 << "Awaiting confirmation: 7";
        QTest::newRow("zh pending") << "zh-Hans" << "pendingConfirmCount" << 7 << "等待确认: 7";
        QTest::newRow("fr connected") << "fr" << "connectedCount" << 12 << QStringLiteral("Connectés\u00a0: 12");
        QTest::newRow("fr pending") << "fr" << "pendingConfirmCount" << 2
                                    << QStringLiteral("En attente de confirmation\u00a0: 2");
        // The full-width colon carries its own spacing, so the number follows it directly, without
        // a blank.
        QTest::newRow("ja connected") << "ja" << "connectedCount" << 3 << QStringLiteral("接続済み：3");
        QTest::newRow("ja pending") << "ja" << "pendingConfirmCount" << 2 << QStringLiteral("確認待ち：2");
    }
    void labelsWithNumbers() {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QFETCH(int, count);
        QFETCH(QString, expected);
        const AppLocalizations texts(AppLocalizations::localeForCode(code));
        // Each key other than "connectedCount" is read through pendingConfirmCount(), so a row for
        // another label needs a further branch here.
        const QString actual = key == QLatin1String("connectedCount") ? texts.connectedCount(count)
                                                                      : texts.pendingConfirmCount(count);
        QCOMPARE(actual, expected);
        // In these two languages the label with its number must also match the label that stands
        // alone. For "Connected: 3" connected() has to return "Connected", so rewording one text
        // means rewording the other. The remaining languages may word the two differently.
        if (code == QLatin1String("en") || code == QLatin1String("zh-Hans")) {
            const QString label = key == QLatin1String("connectedCount") ? texts.connected() : texts.pendingConfirm();
            QCOMPARE(actual, label + QStringLiteral(": ") + QString::number(count));
        }
    }

    // Japanese writes the full-width colon after kana and kanji; only "mePrefix" keeps ": ".
    void japaneseColonsAreFullWidth() {
        const auto texts = textsOf(columnOf(QStringLiteral("ja")));
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            // An ordinary colon fails wherever it stands in a Japanese text, even between digits.
            // The full-width colon is a different character and is not matched.
            QVERIFY2(it.key() == QLatin1String("mePrefix") || !it.value().contains(u':'),
                     qPrintable(it.key() + ": " + it.value()));
        }
    }

    void mePrefixEndsWithBlank() {
        QCOMPARE(textsOf(kEnglishColumn).value("mePrefix"), QStringLiteral("Me: "));
        QCOMPARE(textsOf(kChineseColumn).value("mePrefix"), QStringLiteral("我: "));
    }

    // U+2011 belongs to the English "fileQueuedForLanDelivery" alone.
    void nonBreakingHyphenOnlyOnce() {
        // The loop runs over the columns of the table itself, not over supportedLanguages(), so it
        // needs no language code and the message names only the key.
        for (std::size_t column = 0; column < text_table_data::kLanguageCount; ++column) {
            const auto texts = textsOf(column);
            for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
                // This only permits the character in that one text. That it is really there is
                // checked by the "en non-breaking hyphen" row of specialCharacters().
                const bool allowed = column == kEnglishColumn && it.key() == QLatin1String("fileQueuedForLanDelivery");
                QVERIFY2(allowed || !it.value().contains(QChar(0x2011)), qPrintable(it.key()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestTextTable)
#include "tst_text_table.moc"
