#include <QPainter>
#include <QtTest>

#include "app/desktop/history/desktop_history_page_model.h"
#include "app/history/history_filter.h"
#include "desktop_places.h"
#include "support/test_zone.h"

namespace {

// PARLIO_RENDERS=full draws the larger set a person looks through before a release: the window
// sizes users meet, the five languages with the longest or least Latin texts, the splash and the
// media grid, and contact sheets of the languages side by side. Without it the run stays as cheap
// as CI needs.
bool fullSet() {
    return qEnvironmentVariable("PARLIO_RENDERS") == QLatin1String("full");
}

QList<QSize> renderSizes() {
    return fullSet() ? QList<QSize>{QSize(1280, 720), QSize(800, 600)} : DesktopPlaces::windowSizes();
}

// PARLIO_RENDER_LANGUAGES=en,hi (codes of the language list) draws those languages instead.
QStringList renderLanguages() {
    const QStringList chosen = qEnvironmentVariable("PARLIO_RENDER_LANGUAGES").split(u',', Qt::SkipEmptyParts);
    if (!chosen.isEmpty()) {
        return chosen;
    }
    return fullSet() ? QStringList{"en", "de", "ru", "ja", "hi"} : QStringList{"en", "de", "ru", "zh-Hans"};
}

const char* themeName(int theme) {
    return theme == int(ThemeMode::dark) ? "dark" : "light";
}

} // namespace

// Pictures of every desktop place for a person to look at.
class DesktopRendersTest final : public QObject {
    Q_OBJECT

    DesktopPlaces m_places;

    // The places of the full set beyond the shared ones.
    QList<DesktopPlaces::Place> places() {
        QList<DesktopPlaces::Place> out = m_places.places();
        if (!fullSet()) {
            return out;
        }
        out.append({"history-images", QStringLiteral("DesktopShell {}"), [this]() {
                        m_places.app.root->shell().selectPage(DesktopShellModel::History);
                        auto* history = qobject_cast<DesktopHistoryPageModel*>(
                            AppPlaces::objectIn(m_places.app.page, QStringLiteral("historyModel")));
                        QVERIFY(history);
                        history->setFilter(int(DesktopHistoryFilter::images));
                        m_places.app.settle();
                    }});
        // The ends of the long pages, which no window shows at once.
        const auto atEnd = [this](DesktopShellModel::Page page, const char* scroller) {
            return [this, page, scroller]() {
                m_places.app.root->shell().selectPage(page);
                m_places.app.settle();
                auto* flick = qobject_cast<QQuickItem*>(AppPlaces::objectIn(m_places.app.page, QString::fromLatin1(scroller)));
                QVERIFY2(flick, scroller);
                const qreal end = flick->property("contentHeight").toReal() - flick->height();
                flick->setProperty("contentY", std::max<qreal>(0, end));
                m_places.app.settle();
            };
        };
        out.append({"me-end", QStringLiteral("DesktopShell {}"), atEnd(DesktopShellModel::Me, "profileScroll")});
        out.append({"settings-end", QStringLiteral("DesktopShell {}"), atEnd(DesktopShellModel::Settings, "settingsScroller")});
        out.append({"web-transfer-end", QStringLiteral("DesktopShell {}"),
                    atEnd(DesktopShellModel::WebTransfer, "webTransferScroll")});
        out.append({"splash", QStringLiteral("SplashView { t: 0.4 }"), {}});
        return out;
    }

    static QString fileName(const QString& place, QSize size, const QString& language, int theme) {
        // The CI set keeps its names; the full set names the height too.
        const QString width = fullSet() ? QStringLiteral("%1x%2").arg(size.width()).arg(size.height())
                                        : QString::number(size.width());
        return QStringLiteral("desktop-%1-%2-%3-%4.png").arg(place, width, language, themeName(theme));
    }

private slots:
    void initTestCase() {
        useTestTimeZone();
        QVERIFY(m_places.start());
    }
    void cleanupTestCase() { m_places.stop(); }
    void init() { QmlWarnings::take(); }
    void cleanup() { m_places.afterRow(); }

    // Every desktop place at each window size, light and dark, in each language.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QSize>("size");
        for (const QSize size : renderSizes()) {
            for (const QString& language : renderLanguages()) {
                for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
                    QTest::addRow("%dx%d %s %s", size.width(), size.height(), qPrintable(language), themeName(int(theme)))
                        << language << int(theme) << size;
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
        for (const DesktopPlaces::Place& place : places()) {
            QVERIFY2(m_places.show(place, size), qPrintable(place.name));
            m_places.app.savePng(fileName(place.name, size, language, theme));
            m_places.closeAll();
        }
        m_places.emptyScreens();
        AppRootFixture::verifyNoQmlWarnings();
    }

    // The full set's contact sheets: per place, size and theme, the languages in rows of three at
    // half size, from the pictures above (which a run of this function alone reads as they are).
    void contactSheets() {
        if (!fullSet()) {
            QSKIP("drawn with the full set only");
        }
        constexpr double kScale = 0.5;
        constexpr int kColumns = 3;
        const QStringList languages = renderLanguages();
        const int rows = int((languages.size() + kColumns - 1) / kColumns);
        for (const QSize size : renderSizes()) {
            const QSize cell = (QSizeF(size) * kScale).toSize();
            for (const DesktopPlaces::Place& place : places()) {
                for (const int theme : {int(ThemeMode::light), int(ThemeMode::dark)}) {
                    QImage sheet(cell.width() * kColumns, cell.height() * rows, QImage::Format_RGB32);
                    sheet.fill(Qt::gray);
                    QPainter painter(&sheet);
                    painter.setRenderHint(QPainter::SmoothPixmapTransform);
                    for (int i = 0; i < languages.size(); ++i) {
                        const QString name = fileName(place.name, size, languages[i], theme);
                        const QImage shot(renderPath(name));
                        QVERIFY2(!shot.isNull(), qPrintable(name));
                        const QPoint at((i % kColumns) * cell.width(), (i / kColumns) * cell.height());
                        painter.drawImage(QRect(at, cell), shot);
                    }
                    painter.end();
                    QVERIFY(sheet.save(renderPath(QStringLiteral("sheet-desktop-%1-%2x%3-%4.png")
                                                      .arg(place.name)
                                                      .arg(size.width())
                                                      .arg(size.height())
                                                      .arg(themeName(theme)))));
                }
            }
        }
    }
};

QTEST_MAIN(DesktopRendersTest)
#include "tst_desktop_renders.moc"
