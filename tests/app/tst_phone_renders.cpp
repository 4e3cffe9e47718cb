#include <QtTest>

#include "app/phone/phone_history_model.h"
#include "phone_places.h"
#include "support/test_zone.h"

// Pictures of every phone place for a person to look at.
class PhoneRendersTest final : public QObject {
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

    // Every phone place at 360 and 390 px, light and dark, in four languages, for a person to
    // look at; and under the image chip the history grid.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("width");
        for (const int width : {PhonePlaces::kNarrowWidth, PhonePlaces::kWideWidth}) {
            for (const char* language : {"en", "de", "ru", "zh-Hans"}) {
                QTest::addRow("%d %s light", width, language) << QString::fromLatin1(language) << int(ThemeMode::light)
                                                             << width;
                QTest::addRow("%d %s dark", width, language) << QString::fromLatin1(language) << int(ThemeMode::dark)
                                                            << width;
            }
        }
    }
    void renders() {
        QFETCH(QString, language);
        QFETCH(int, theme);
        QFETCH(int, width);
        m_places.app.root->state().setThemeMode(ThemeMode(theme));
        m_places.app.setLanguage(language);
        const QSize size(width, width == PhonePlaces::kNarrowWidth ? PhonePlaces::kNarrowHeight : PhonePlaces::kWideHeight);
        const QString suffix =
            QStringLiteral("%1-%2-%3.png").arg(width).arg(language, theme == int(ThemeMode::dark) ? "dark" : "light");
        for (const PhonePlaces::Place& place : m_places.places()) {
            QVERIFY2(m_places.show(place, size), qPrintable(place.name));
            m_places.app.savePng(QStringLiteral("phone-%1-%2").arg(place.name, suffix));
            m_places.closeAll();
        }
        m_places.fillScreens();
        QVERIFY(m_places.placeSource(QStringLiteral("PhoneHistoryScreen {}"), size));
        m_places.app.page->findChild<PhoneHistoryModel*>()->setFilter(int(PhoneHistoryFilter::images));
        m_places.app.settle();
        m_places.app.savePng(QStringLiteral("phone-history-grid-") + suffix);
        m_places.emptyScreens();
        verifyNoWarnings();
    }
};

QTEST_MAIN(PhoneRendersTest)
#include "tst_phone_renders.moc"
