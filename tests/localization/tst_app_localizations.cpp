// Lookup with its fallback chain, the language list and the code/locale conversions, the texts with
// placeholders, the plural rules of counted texts and the kind labels.

#include <QTest>

#include "localization/app_localizations.h"
#include "localization/plural_forms.h"

namespace {

// Takes the same route as a stored language code: the code becomes a locale first, and the texts
// are built from that locale. A code outside the supported list therefore gives Chinese texts here
// instead of failing.
AppLocalizations textsFor(const char* code) {
    return AppLocalizations(AppLocalizations::localeForCode(QString::fromLatin1(code)));
}

} // namespace

// Qt Test calls the private slots by name. A slot ending in _data fills a table, and the slot
// without that ending runs once per row, so each pair must keep matching names. QFETCH finds a
// column by its name and exact type, so both must agree with addColumn. The class has no fields,
// so no test depends on what another one left behind.
class TestAppLocalizations final : public QObject {
    Q_OBJECT

private slots:
    void lookup_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // The expected text is English although the code is German: a supported language without
        // its own text for a key falls back to English, not to Chinese and not to the key.
        QTest::newRow("de diagnostics copy") << "de"
                                             << "copyTransferDiagnostics"
                                             << "Copy diagnostics";
        QTest::newRow("de diagnostics copied")
            << "de"
            << "transferDiagnosticsCopied"
            << QStringLiteral("Diagnostics copied. Paste to the developer — also copy from the other device");
        QTest::newRow("de diagnostics unlocked") << "de"
                                                 << "transferDiagnosticsUnlocked"
                                                 << "Diagnostics enabled. Failed transfers now show Copy diagnostics";
        QTest::newRow("de diagnostics locked") << "de"
                                               << "transferDiagnosticsLocked"
                                               << "Diagnostics disabled";
        // Counterpart to the rows above: where German has its own text, that text wins over the
        // English one.
        QTest::newRow("de own text") << "de"
                                     << "cancel"
                                     << "Abbrechen";
        QTest::newRow("zh diagnostics") << "zh-Hans"
                                        << "transferDiagnosticsLocked" << QStringLiteral("诊断已关闭");
        // The last step of the chain gives back the key itself, which keepsListTheTable later
        // relies on to detect a gap.
        QTest::newRow("missing key keeps key") << "en"
                                               << "noSuchKey"
                                               << "noSuchKey";
        // The brand replacement also runs over a key that is returned for want of a text. Both old
        // words are replaced, each on its own, so the result holds Parlio twice.
        QTest::newRow("missing key with old brand") << "ja"
                                                    << "aboutVelmoraDrosset"
                                                    << "aboutParlioParlio";
        // The key must be looked up in its old spelling and the replacement applied to the result.
        // Replacing inside the key first would search for aboutParlio instead of the key the table
        // lists.
        QTest::newRow("brand key reads Parlio") << "en"
                                                << "aboutVelmora"
                                                << "About Parlio";
        // An unknown language is a different case from a missing text: the whole language becomes
        // Chinese, so the result is not the English "Cancel".
        QTest::newRow("unknown code is Chinese") << "it"
                                                 << "cancel" << QStringLiteral("取消");
        // Codes are compared with case, so "EN" counts as unknown and does not reach English.
        QTest::newRow("upper-case code is Chinese") << "EN"
                                                    << "cancel" << QStringLiteral("取消");
        QTest::newRow("zh history") << "zh-Hans"
                                    << "history" << QStringLiteral("历史记录");
        QTest::newRow("zh images") << "zh-Hans"
                                   << "images" << QStringLiteral("图片");
        QTest::newRow("zh folder") << "zh-Hans"
                                   << "folder" << QStringLiteral("文件夹");
        QTest::newRow("zh ok") << "zh-Hans"
                               << "ok" << QStringLiteral("知道了");
        QTest::newRow("en notSaved") << "en"
                                     << "notSaved"
                                     << "Not saved";
        QTest::newRow("en systemPhotos") << "en"
                                         << "systemPhotos"
                                         << "System Photos";
        QTest::newRow("en systemVideoLibrary") << "en"
                                               << "systemVideoLibrary"
                                               << "System video library";
        QTest::newRow("en multi-line") << "en"
                                       << "cannotFindAnyone"
                                       << QStringLiteral(
                                              "Can’t find anyone?\nMake sure the other device has Parlio open.");
    }
    void lookup() {
        QFETCH(QString, code);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(AppLocalizations::lookup(code, key), expected);
        // The same row goes through both entries: the static one gets the raw code, the object
        // gets a locale made from it. For "it" the first falls back inside the lookup and the
        // second already in localeForCode, and both must end at the same text.
        QCOMPARE(AppLocalizations(AppLocalizations::localeForCode(code))._t(key), expected);
    }

    void accessorsUseTheirKey() {
        const auto zh = textsFor("zh-Hans");
        QCOMPARE(zh.defaultUserName(), QStringLiteral("Parlio 用户"));
        QCOMPARE(zh.defaultSignature(), QStringLiteral("探索极致传输速度，连接无限可能。"));
        QCOMPARE(zh.noMessages(), QStringLiteral("暂无消息"));
        QCOMPARE(zh.textMessage(), QStringLiteral("文字消息"));
        QCOMPARE(zh.clipboard(), QStringLiteral("剪贴板"));
        QCOMPARE(zh.unnamed(), QStringLiteral("未命名"));
        QCOMPARE(zh.localOriginalLocation(), QStringLiteral("本机原位置"));
        // The space after the colon belongs to the text, so trimming the translation would break
        // this.
        QCOMPARE(zh.mePrefix(), QStringLiteral("我: "));
        const auto en = textsFor("en");
        // The underscore is needed because delete is a C++ keyword; the key behind it is plain
        // "delete".
        QCOMPARE(en.delete_(), QStringLiteral("Delete"));
        QCOMPARE(en.defaultUserName(), QStringLiteral("Parlio User"));
        QCOMPARE(en.code(), QStringLiteral("en"));
    }

    // The texts are built while the table is filled, so the arguments stay next to the expected
    // result and the test itself only compares two strings.
    void placeholders_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        const auto en = textsFor("en");
        const auto zh = textsFor("zh-Hans");
        // The order of arguments is done, failed, total. Three different numbers are used so that
        // swapping any two of them shows up in the text.
        QTest::newRow("summary en") << "en" << en.transferFileSummary(3, 1, 4)
                                    << QStringLiteral("3 done · 1 failed · 4 files");
        QTest::newRow("summary zh") << "zh" << zh.transferFileSummary(3, 1, 4)
                                    << QStringLiteral("完成 3 · 失败 1 · 共 4 个文件");
        // The total picks the plural form: 1 gives "file" where 4 gave "files".
        QTest::newRow("summary en one file")
            << "en" << en.transferFileSummary(1, 0, 1) << QStringLiteral("1 done · 0 failed · 1 file");
        QTest::newRow("image group en") << "en" << en.imageGroupTitle(3) << "3 Images";
        QTest::newRow("image group zh") << "zh" << zh.imageGroupTitle(3) << QStringLiteral("3 张图片");
        // An inserted value must not be scanned for placeholders again. The file name contains
        // {name} itself, and a repeated replacement would alter it.
        QTest::newRow("name holding a placeholder") << "en" << en.fileSendFailed("a{name}b") << "a{name}b was not sent";
        // Only the template is rebranded, before the argument goes in. A peer that is really
        // called Velmora keeps its name.
        QTest::newRow("argument not rebranded") << "en" << en.fromPeer("Velmora") << "From Velmora";
        QTest::newRow("saved to") << "en" << en.savedTo("/x/{location}") << "Saved to /x/{location}";
        QTest::newRow("save after receive zh")
            << "zh" << zh.saveAfterReceive("D:/Parlio") << QStringLiteral("接收后保存到 D:/Parlio");
        QTest::newRow("sent to zh") << "zh" << zh.sentTo("Pad") << QStringLiteral("发送至 Pad");
        QTest::newRow("minutes en") << "en" << en.minutesAgo(5) << "5m ago";
        QTest::newRow("hours zh") << "zh" << zh.hoursAgo(12) << QStringLiteral("12小时前");
        // Numbers go in as plain digits, so 12345 does not become 12,345 even in English.
        QTest::newRow("days no grouping") << "en" << en.daysAgo(12345) << "12345d ago";
        QTest::newRow("kind folderZip zh")
            << "zh" << zh.kindLabel(TransferKindName::folderZip) << QStringLiteral("文件夹压缩包");
        // The label is chosen by TransferKindName, so a TransferKind has to pass through
        // transferKindNameOf first.
        QTest::newRow("kind image en") << "en" << en.kindLabel(transferKindNameOf(TransferKind::image)) << "Image";
    }
    void placeholders() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // The plural category of a count per language, at the edges of each rule.
    void pluralRules_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<QList<int>>("forms");
        // Russian uses form 0 for counts ending in 1, form 1 for endings 2 to 4 and form 2 for the
        // rest, but 11 to 14 at the end always take form 2. So 21 and 101 give 0 while 11 and 111
        // give 2, and 122 gives 1 while 112 gives 2.
        QTest::newRow("ru") << "ru" << QList<qint64>{0, 1, 2, 4, 5, 11, 12, 14, 20, 21, 22, 25, 101, 111, 112, 122}
                            << QList<int>{2, 0, 1, 1, 2, 2, 2, 2, 2, 0, 1, 2, 0, 2, 2, 1};
        // The sign is ignored, so -1 takes the singular like 1. Unlike in Russian, 21 is an
        // ordinary plural.
        QTest::newRow("en") << "en" << QList<qint64>{0, 1, 2, 21, -1} << QList<int>{1, 0, 1, 1, 0};
        QTest::newRow("de") << "de" << QList<qint64>{0, 1, 2} << QList<int>{1, 0, 1};
        QTest::newRow("es") << "es" << QList<qint64>{0, 1, 2} << QList<int>{1, 0, 1};
        // Here 0 shares the singular with 1, where English puts 0 in the plural.
        QTest::newRow("fr counts 0 as 1") << "fr" << QList<qint64>{0, 1, 2, 21} << QList<int>{0, 0, 1, 1};
        QTest::newRow("pt counts 0 as 1") << "pt" << QList<qint64>{0, 1, 2} << QList<int>{0, 0, 1};
        QTest::newRow("hi counts 0 as 1") << "hi" << QList<qint64>{0, 1, 2} << QList<int>{0, 0, 1};
        QTest::newRow("ja one form") << "ja" << QList<qint64>{0, 1, 5} << QList<int>{0, 0, 0};
        QTest::newRow("ko one form") << "ko" << QList<qint64>{1, 2} << QList<int>{0, 0};
        QTest::newRow("zh one form") << "zh-Hans" << QList<qint64>{1, 2} << QList<int>{0, 0};
        // An unsupported code has one form, which matches the Chinese text that such a code gets.
        QTest::newRow("outside the list") << "it" << QList<qint64>{1, 2} << QList<int>{0, 0};
    }
    void pluralRules() {
        QFETCH(QString, code);
        QFETCH(QList<qint64>, counts);
        QFETCH(QList<int>, forms);
        // Counts and forms are paired by position, so both lists of a row must have the same
        // length.
        for (qsizetype i = 0; i < counts.size(); ++i) {
            // The count is passed as the message because a row holds many counts, and the row name
            // alone would not tell which one failed.
            QVERIFY2(PluralForms::formIndex(code, counts[i]) == forms[i], qPrintable(QString::number(counts[i])));
            // The index must stay below the number of forms, so that a text with the full set of
            // forms has one for each of these counts.
            QVERIFY(PluralForms::formIndex(code, counts[i]) < PluralForms::formCount(code));
        }
    }

    void pluralFormSelection() {
        // Forms are separated by a bar and numbered from 0: 5 has index 2 in Russian, which is
        // "c".
        QCOMPARE(PluralForms::select(QStringLiteral("a|b|c"), u"ru", 5), QStringLiteral("c"));
        QCOMPARE(PluralForms::select(QStringLiteral("a|b|c"), u"ru", 22), QStringLiteral("b"));
        // A text with fewer forms than the rule asks for gives its last one.
        QCOMPARE(PluralForms::select(QStringLiteral("a|b"), u"ru", 5), QStringLiteral("b"));
        // A text without a bar is its own only form, so it comes back whole although 2 asks for
        // index 1.
        QCOMPARE(PluralForms::select(QStringLiteral("one text"), u"en", 2), QStringLiteral("one text"));
        QCOMPARE(PluralForms::select(QStringLiteral("a|b"), u"ja", 2), QStringLiteral("a"));
    }

    void languageList() {
        const auto& languages = AppLocalizations::supportedLanguages();
        QStringList codes;
        for (const auto& option : languages) {
            codes.append(option.code.toString());
        }
        QCOMPARE(codes, QStringList({"zh-Hans", "en", "de", "es", "fr", "hi", "ja", "ko", "pt", "ru"}));
        // Index 5 is Hindi in the order checked just above, so reordering the list means changing
        // this line too.
        QCOMPARE(languages[5].nativeName, QStringView(u"हिन्दी"));
        QCOMPARE(AppLocalizations::languageForCode(u"EN").code, QStringView(u"zh-Hans"));
        QCOMPARE(AppLocalizations::languageForCode(u"ko").englishName, QStringView(u"Korean"));

        const auto locales = AppLocalizations::supportedLocales();
        QCOMPARE(locales.size(), 10);
        QCOMPARE(locales.first().script(), QLocale::SimplifiedHanScript);
        // The locales must follow the order of the language list, and each one must lead back to
        // the code it came from. The size check before the loop keeps the index within both lists.
        for (qsizetype i = 0; i < locales.size(); ++i) {
            QCOMPARE(AppLocalizations::codeForLocale(locales[i]), codes[i]);
        }
    }

    void codeForLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("code");
        // The language alone decides. Script and region are dropped, so Traditional Chinese from
        // Taiwan still maps to the one Chinese entry.
        QTest::newRow("zh_TW") << QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan)
                               << "zh-Hans";
        QTest::newRow("pt_PT") << QLocale(QLocale::Portuguese, QLocale::Portugal) << "pt";
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "en";
        QTest::newRow("it") << QLocale(QLocale::Italian) << "zh-Hans";
        QTest::newRow("ru by name") << QLocale("ru_RU") << "ru";
    }
    void codeForLocale() {
        QFETCH(QLocale, locale);
        QFETCH(QString, code);
        QCOMPARE(AppLocalizations::codeForLocale(locale), code);
    }

    void localeForCode_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QLocale::Language>("language");
        QTest::addColumn<QString>("backToCode");
        QTest::newRow("zh-Hans") << "zh-Hans" << QLocale::Chinese << "zh-Hans";
        QTest::newRow("en") << "en" << QLocale::English << "en";
        QTest::newRow("hi") << "hi" << QLocale::Hindi << "hi";
        // The fallback is lost in the locale: once "EN" has become Chinese, converting back gives
        // "zh-Hans" and not the code that was passed in.
        QTest::newRow("EN") << "EN" << QLocale::Chinese << "zh-Hans";
        QTest::newRow("unknown") << "xx-Fake" << QLocale::Chinese << "zh-Hans";
        QTest::newRow("empty") << "" << QLocale::Chinese << "zh-Hans";
    }
    void localeForCode() {
        QFETCH(QString, code);
        QFETCH(QLocale::Language, language);
        QFETCH(QString, backToCode);
        const QLocale locale = AppLocalizations::localeForCode(code);
        QCOMPARE(locale.language(), language);
        // Script is checked for Chinese only, the one language whose code names it. This covers
        // the fallback rows as well, so an unknown or empty code must also give the simplified
        // script.
        if (language == QLocale::Chinese) {
            QCOMPARE(locale.script(), QLocale::SimplifiedHanScript);
        }
        QCOMPARE(AppLocalizations::codeForLocale(locale), backToCode);
    }

    void keysListTheTable() {
        const QStringList keys = AppLocalizations::keys();
        // The exact count is pinned, so adding or removing a key means updating this number.
        QCOMPARE(keys.size(), 288);
        QVERIFY(keys.contains("delete"));
        QVERIFY(keys.contains("aboutVelmora"));
        // The order is that of QString comparison, by code unit, where upper-case letters come
        // before lower-case ones.
        QVERIFY(std::is_sorted(keys.cbegin(), keys.cend()));
        // Every key has a text of its own in every language: nothing comes back as the key.
        for (const auto& option : AppLocalizations::supportedLanguages()) {
            for (const auto& key : keys) {
                // The check goes through lookup, so a text reached by falling back to English
                // passes too. A translation spelled exactly like its key would fail, since it
                // looks the same as a missing one.
                QVERIFY2(AppLocalizations::lookup(option.code.toString(), key) != key, qPrintable(key));
            }
        }
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
