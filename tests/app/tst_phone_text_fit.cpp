#include <QtTest>

#include "localization/app_localizations.h"
#include "phone_places.h"
#include "support/test_zone.h"
#include "support/text_fit.h"

// The labels of every phone place measured at 360 px in the ten languages.
class PhoneTextFitTest final : public QObject {
    Q_OBJECT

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
    // window, none is cut without an ellipsis, and none covers another.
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
        const QStringList problems = TextFit::problems(m_places.app.root->contentItem(), PhonePlaces::kNarrowWidth);
        if (!problems.isEmpty()) {
            m_places.app.savePng(QStringLiteral("phone-fit-failed-%1-%2.png").arg(shown.name, language));
        }
        m_places.closeAll();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        verifyNoWarnings();
    }
};

QTEST_MAIN(PhoneTextFitTest)
#include "tst_phone_text_fit.moc"
