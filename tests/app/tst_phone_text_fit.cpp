#include <QtTest>

#include "localization/app_localizations.h"
#include "phone_places.h"
#include "support/test_zone.h"
#include "support/text_fit.h"

// The labels of every phone place measured at 360 px in the ten languages.
class PhoneTextFitTest final : public QObject {
    Q_OBJECT

    // Interface words that say what a control does or how a link stands: an ellipsis there hides
    // the meaning (the verb at the end, "Connection failed. Sc…"), so they must show whole.
    inline static const TextFit::WholeLabels kWhole{
        false,
        {QStringLiteral("scanStatusText"), QStringLiteral("realtimeLabel"), QStringLiteral("contactLinkText"),
         QStringLiteral("contactLinkLine"), QStringLiteral("transferActionCaption"), QStringLiteral("buttonLabel"),
         QStringLiteral("avatarHint"), QStringLiteral("rowAvatarSubtitle"), QStringLiteral("switchTitle"),
         QStringLiteral("switchSubtitle")}};

    PhonePlaces m_places;

    void verifyNoWarnings() {
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

private slots:
    void initTestCase() {
        useTestTimeZone();
        QVERIFY(m_places.start());
    }
    void cleanupTestCase() { m_places.stop(); }
    void init() { QmlWarnings::take(); }
    void cleanup() { m_places.afterRow(); }

    // At 360 px, in every language, no label of the phone's places leaves its box or the
    // window, none is cut without an ellipsis, none of the words above is cut at all, and none
    // covers another.
    void textsStayInTheirBoxes_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("place");
        const int count = int(m_places.places().size());
        for (const LanguageOption& option : AppLocalizations::supportedLanguages()) {
            const QString code = option.code.toString();
            for (int i = 0; i < count; ++i) {
                QTest::addRow("%s %s", qPrintable(code), qPrintable(m_places.places().at(i).name)) << code << i;
            }
        }
    }
    void textsStayInTheirBoxes() {
        QFETCH(QString, language);
        QFETCH(int, place);
        m_places.app.setLanguage(language);
        const PhonePlaces::Place shown = m_places.places().at(place);
        QVERIFY2(m_places.show(shown, QSize(PhonePlaces::kNarrowWidth, PhonePlaces::kNarrowHeight)), qPrintable(shown.name));
        const QStringList problems =
            TextFit::problems(m_places.app.root->contentItem(), PhonePlaces::kNarrowWidth, kWhole);
        if (!problems.isEmpty()) {
            m_places.app.savePng(QStringLiteral("phone-fit-failed-%1-%2.png").arg(shown.name, language));
        }
        m_places.closeAll();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        verifyNoWarnings();
    }

    // The history's chips scroll sideways when they are wider than the phone: then the edge that
    // hides chips fades out, the far one first and, scrolled to the end, the near one.
    void historyChipsShowThatTheyScroll_data() {
        QTest::addColumn<QString>("language");
        for (const LanguageOption& option : AppLocalizations::supportedLanguages()) {
            QTest::newRow(qPrintable(option.code.toString())) << option.code.toString();
        }
    }
    void historyChipsShowThatTheyScroll() {
        QFETCH(QString, language);
        m_places.app.setLanguage(language);
        const QList<PhonePlaces::Place> places = m_places.places();
        const auto history = std::find_if(places.cbegin(), places.cend(),
                                          [](const PhonePlaces::Place& p) { return p.name == QLatin1String("history"); });
        QVERIFY(history != places.cend());
        QVERIFY(m_places.show(*history, QSize(PhonePlaces::kNarrowWidth, PhonePlaces::kNarrowHeight)));
        QQuickItem* page = m_places.app.page;
        QQuickItem* chips = DesktopPageFixture::findItem(page, QStringLiteral("historyChips"));
        const QQuickItem* before = DesktopPageFixture::findItem(page, QStringLiteral("historyChipsMoreBefore"));
        const QQuickItem* after = DesktopPageFixture::findItem(page, QStringLiteral("historyChipsMoreAfter"));
        QVERIFY(chips && before && after);
        const qreal hidden = chips->property("contentWidth").toReal() - chips->width();
        QVERIFY(!before->isVisible());
        QCOMPARE(after->isVisible(), hidden > 1);
        if (hidden > 1) {
            chips->setProperty("contentX", hidden);
            QVERIFY(before->isVisible());
            QVERIFY(!after->isVisible());
            chips->setProperty("contentX", 0);
        }
        verifyNoWarnings();
    }
};

QTEST_MAIN(PhoneTextFitTest)
#include "tst_phone_text_fit.moc"
