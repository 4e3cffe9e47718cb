#include <QtTest>

#include "desktop_places.h"
#include "localization/app_localizations.h"
#include "support/test_zone.h"
#include "support/text_fit.h"

// The texts of every desktop place measured at three window widths in the ten languages.
class DesktopTextFitTest final : public QObject {
    Q_OBJECT

    // Interface words in controls of their own: the sidebar's entries, button labels, page titles.
    inline static const TextFit::WholeLabels kWhole{
        true, {QStringLiteral("sidebarLabel"), QStringLiteral("buttonLabel"), QStringLiteral("topBarTitle")}};

    DesktopPlaces m_places;
    // Per window width and place, what each language showed: "ok" or the number of problems.
    QMap<QString, QMap<QString, QString>> m_table;

private slots:
    void initTestCase() {
        useTestTimeZone();
        QVERIFY(m_places.start());
    }
    void cleanupTestCase() {
        // The table of places x languages, for a person to read beside the pictures.
        QStringList codes;
        for (const LanguageOption& option : AppLocalizations::supportedLanguages()) {
            codes << option.code.toString();
        }
        QString table = QStringLiteral("| place | %1 |\n|---|%2\n").arg(codes.join(QStringLiteral(" | ")),
                                                                         QStringLiteral("---|").repeated(codes.size()));
        for (auto row = m_table.cbegin(); row != m_table.cend(); ++row) {
            QStringList cells;
            for (const QString& code : codes) {
                cells << row.value().value(code, QStringLiteral("-"));
            }
            table += QStringLiteral("| %1 | %2 |\n").arg(row.key(), cells.join(QStringLiteral(" | ")));
        }
        QFile out(renderPath(QStringLiteral("desktop-text-fit.md")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(table.toUtf8());
        }
        m_places.stop();
    }
    void init() { QmlWarnings::take(); }
    void cleanup() { m_places.afterRow(); }

    // At each window width, in every language, no label of the desktop's places leaves its box or
    // the window, none is cut without an ellipsis, and none covers another.
    void textsStayInTheirBoxes_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("place");
        QTest::addColumn<QSize>("size");
        const int count = int(m_places.places().size());
        for (const QSize size : DesktopPlaces::windowSizes()) {
            for (const LanguageOption& option : AppLocalizations::supportedLanguages()) {
                const QString code = option.code.toString();
                for (int i = 0; i < count; ++i) {
                    QTest::addRow("%d %s %s", size.width(), qPrintable(code), qPrintable(m_places.places().at(i).name))
                        << code << i << size;
                }
            }
        }
    }
    void textsStayInTheirBoxes() {
        QFETCH(QString, language);
        QFETCH(int, place);
        QFETCH(QSize, size);
        m_places.app.setLanguage(language);
        const DesktopPlaces::Place shown = m_places.places().at(place);
        QVERIFY2(m_places.show(shown, size), qPrintable(shown.name));
        const QStringList problems = TextFit::problems(m_places.app.root->contentItem(), size.width(), kWhole);
        const QString name = QStringLiteral("%1 %2").arg(size.width()).arg(shown.name);
        m_table[name][language] = problems.isEmpty() ? QStringLiteral("ok") : QString::number(problems.size());
        if (!problems.isEmpty()) {
            m_places.app.savePng(QStringLiteral("desktop-fit-failed-%1-%2-%3.png").arg(shown.name).arg(size.width()).arg(language));
        }
        m_places.closeAll();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        AppRootFixture::verifyNoQmlWarnings();
    }

    // While it scans with no device found, the radar's description keeps to its two lines in
    // every language, at the smallest radar and at one just short of where the text box stops
    // growing: a third line runs over the ring. Only the radar is laid out.
    void radarDescriptionKeepsToTwoLines_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("side");
        for (const int side : {420, 549}) {
            for (const LanguageOption& option : AppLocalizations::supportedLanguages()) {
                QTest::addRow("%d %s", side, qPrintable(option.code.toString())) << option.code.toString() << side;
            }
        }
    }
    void radarDescriptionKeepsToTwoLines() {
        QFETCH(QString, language);
        QFETCH(int, side);
        m_places.app.setLanguage(language);
        // The radar takes 0.92 of the width it is given.
        const double room = side / 0.92;
        const DesktopPlaces::Place radar{
            QStringLiteral("radar"),
            QStringLiteral("DesktopRadar { availableWidth: %1; availableHeight: %1 }").arg(room, 0, 'f', 3),
            [this]() {
                m_places.discovery.devices.clear();
                m_places.app.root->pages().discovery().refresh();
                m_places.app.settle();
            }};
        const int window = int(std::ceil(room));
        QVERIFY(m_places.show(radar, QSize(window, window)));
        QVERIFY(qAbs(m_places.app.page->property("side").toReal() - side) < 0.5);
        const QQuickItem* description = DesktopPageFixture::findItem(m_places.app.page, QStringLiteral("radarDescription"));
        QVERIFY(description);
        QCOMPARE(description->property("text").toString(),
                 m_places.app.root->texts().t(QStringLiteral("discoveryDescription")));
        QVERIFY2(description->property("lineCount").toInt() <= 2,
                 qPrintable(QStringLiteral("%1 lines in %2 px").arg(description->property("lineCount").toInt())
                                .arg(description->width())));
        AppRootFixture::verifyNoQmlWarnings();
    }
};

QTEST_MAIN(DesktopTextFitTest)
#include "tst_desktop_text_fit.moc"
