#include <QtTest>

#include "desktop_places.h"
#include "support/test_zone.h"

// Pictures of every desktop place for a person to look at.
class DesktopRendersTest final : public QObject {
    Q_OBJECT

    DesktopPlaces m_places;

private slots:
    void initTestCase() {
        useTestTimeZone();
        QVERIFY(m_places.start());
    }
    void cleanupTestCase() { m_places.stop(); }
    void init() { QmlWarnings::take(); }
    void cleanup() { m_places.afterRow(); }

    // Every desktop place at three window widths, light and dark, in four languages.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QSize>("size");
        for (const QSize size : DesktopPlaces::windowSizes()) {
            for (const char* language : {"en", "de", "ru", "zh-Hans"}) {
                for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
                    QTest::addRow("%d %s %s", size.width(), language, theme == ThemeMode::dark ? "dark" : "light")
                        << QString::fromLatin1(language) << int(theme) << size;
                }
            }
        }
    }
    void renders() {
        QFETCH(QString, language);
        QFETCH(int, theme);
        QFETCH(QSize, size);
        m_places.app.root->state().setThemeMode(ThemeMode(theme));
        m_places.app.setLanguage(language);
        const QString suffix = QStringLiteral("%1-%2-%3.png")
                                   .arg(size.width())
                                   .arg(language, theme == int(ThemeMode::dark) ? "dark" : "light");
        for (const DesktopPlaces::Place& place : m_places.places()) {
            QVERIFY2(m_places.show(place, size), qPrintable(place.name));
            m_places.app.savePng(QStringLiteral("desktop-%1-%2").arg(place.name, suffix));
            m_places.closeAll();
        }
        m_places.emptyScreens();
        AppRootFixture::verifyNoQmlWarnings();
    }
};

QTEST_MAIN(DesktopRendersTest)
#include "tst_desktop_renders.moc"
