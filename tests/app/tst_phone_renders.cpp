/*
 * Draws the phone's screens, menus and dialogs to PNG files, one data row per width, language and
 * theme. A row sets theme and language, shows each place, saves its picture and notes the place's
 * name; the history grid is drawn last. When the whole set is asked for, the rows also cover the
 * places that open over the chat, and after the last row the saved pictures are read back and
 * joined into sheets. That step finds them by file name, so the names built in renders() and
 * writeSheets() have to agree.
 */
#include <QBuffer>
#include <QPainter>
#include <QtTest>

#include "app/phone/phone_history_model.h"
#include "phone_places.h"
#include "support/test_zone.h"

namespace {

// The whole set is drawn only when asked for: PARLIO_PHONE_RENDERS=all.
bool allRenders() {
    // An unset variable reads as an empty string, so the small set is the default; the match is
    // exact and "ALL" does not count.
    return qEnvironmentVariable("PARLIO_PHONE_RENDERS") == QLatin1String("all");
}

// A small picture as a message carries it inline.
QString pictureBase64(const QColor& from, const QColor& to) {
    // A new QImage holds undefined pixels; the gradient fill below covers the full 96 by 64, so
    // none of them remain.
    QImage image(96, 64, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 96, 64);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

} // namespace

// Pictures of every phone place for a person to look at.
class PhoneRendersTest final : public QObject {
    Q_OBJECT

    PhonePlaces m_places;
    // The names of the pictures drawn, for the sheets.
    QStringList m_placeNames;

    // QVERIFY2 in a helper returns from the helper only, so renders() calls this as its last step.
    void verifyNoWarnings() {
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
    // A width that is neither the narrow nor the large one gets the height of the wide phone, so a
    // further width needs a case of its own.
    static int heightFor(int width) {
        switch (width) {
        case PhonePlaces::kNarrowWidth:
            return PhonePlaces::kNarrowHeight;
        case kLargeWidth:
            return kLargeHeight;
        default:
            return PhonePlaces::kWideHeight;
        }
    }
    static constexpr int kLargeWidth = 412;
    static constexpr int kLargeHeight = 915;

    // A chat with a bubble of every kind and the progress panels of a send, a pause and a receipt.
    QList<TransferMessage> everyKind() const {
        const DateTime now = DateTime::nowLocal(Clock::system());
        int second = 0;
        const auto next = [&]() {
            // Each call is one second later than the one before, so times follow the order of the
            // make() calls and not that of the returned list: "sending" is made fifth and gets 5
            // s, though it stands last.
            DateTime at = now;
            at.micros += (++second) * 1'000'000LL;
            return at;
        };
        const QString peer = AppPlaces::kChatPeer;
        const auto make = [&](const char* id, TransferKind kind, TransferDirection direction, TransferStatus status) {
            TransferMessage m = record(QString::fromLatin1(id), kind, direction, status, next());
            m.contactId = peer;
            // The total of 50 MiB sets the progress shown: 21,495,808 bytes sent are 41 %,
            // 31,457,280 are 60 % for the paused file and 13,107,200 are 25 % for the one being
            // received.
            m.bytes = 52'428'800;
            return m;
        };
        using K = TransferKind;
        using D = TransferDirection;
        using S = TransferStatus;
        TransferMessage text = make("text", K::text, D::incoming, S::received);
        text.text = QStringLiteral("The photos from Saturday are coming, the video is large.");
        // Text and clipboard messages carry no size, so the one set by make() is taken out again.
        text.bytes.reset();
        TransferMessage clip = make("clip", K::clipboard, D::outgoing, S::sent);
        clip.text = QStringLiteral("https://parlio.example/meeting/42");
        clip.bytes.reset();
        TransferMessage group = make("group", K::image, D::outgoing, S::sent);
        group.fileName = QStringLiteral("IMG_2041.png");
        for (int i = 0; i < 4; ++i) {
            // The end colour moves with i, so the four attachments are four different pictures and
            // can be told apart in the group.
            group.attachments.append(TransferAttachment{QStringLiteral("IMG_204%1.png").arg(i), 4096,
                                                        pictureBase64(QColor(0x65B7FF), QColor(0x1667F2 + i * 40)), {}});
        }
        TransferMessage picture = make("picture", K::image, D::incoming, S::received);
        picture.fileName = QStringLiteral("sunset.png");
        picture.payloadBase64 = pictureBase64(QColor(0xFFB36B), QColor(0x8E4FD6));
        TransferMessage sending = make("sending", K::video, D::outgoing, S::sending);
        sending.fileName = QStringLiteral("holiday-2026.mp4");
        sending.transferredBytes = 21'495'808;
        TransferMessage paused = make("paused", K::file, D::outgoing, S::paused);
        paused.fileName = QStringLiteral("big.bin");
        paused.transferredBytes = 31'457'280;
        TransferMessage receiving = make("receiving", K::audio, D::incoming, S::receiving);
        receiving.fileName = QStringLiteral("interview.m4a");
        receiving.transferredBytes = 13'107'200;
        TransferMessage folder = make("folder", K::folderZip, D::incoming, S::received);
        folder.fileName = QStringLiteral("project");
        folder.localPath = m_places.app.home.filePath(QStringLiteral("Downloads/Parlio/project"));
        folder.folderFiles = {TransferFileRecord{QStringLiteral("a.txt"), 5, TransferFileStatus::completed}};
        TransferMessage cancelled = make("cancelled", K::file, D::outgoing, S::cancelled);
        cancelled.fileName = QStringLiteral("draft.pdf");
        return {text, clip, group, picture, folder, cancelled, receiving, paused, sending};
    }

    // The places only the whole set draws: what opens over the chat, the shell's menus and dialogs.
    QList<PhonePlaces::Place> morePlaces() {
        // A chat of its own for each (what one opens stays open on a page that is reused).
        const auto chat = [](const char* what) {
            // The name lands in a QML comment behind the element, which makes the source text
            // differ from place to place while the screen stays the same.
            return QStringLiteral("ChatScreen { contactId: \"%1\" } // %2").arg(AppPlaces::kChatPeer, QString::fromLatin1(what));
        };
        const auto withEveryKind = [this](std::function<void()> then) {
            // The returned step runs long after this call is over, so it keeps its own copy of
            // then. An empty function, as "chat-kinds" passes, means that nothing follows once the
            // chat is filled.
            return [this, then]() {
                m_places.app.setHistory(everyKind());
                QTest::qWait(150); // the chat's second scroll to the newest end
                m_places.settleLayout();
                if (then) {
                    then();
                }
            };
        };
        // The chat's list scrolled to a message (its bubble is made only once it is in view).
        const auto scrollTo = [this](const QString& messageId) {
            // Without this wait the chat's own animation could still move the list away from the
            // position set below.
            QTest::qWait(300); // the chat's own scroll to the newest end (animated) is over
            QQuickItem* chatScreen = DesktopPageFixture::findItem(m_places.app.page, QStringLiteral("chatScreen"));
            QQuickItem* list = DesktopPageFixture::findItem(chatScreen, QStringLiteral("messageList"));
            QVERIFY(chatScreen && list);
            QObject* messages = chatScreen->property("messages").value<QObject*>();
            int index = -1;
            // The list is positioned by row number, so the message id is first turned into an
            // index by the chat's own model.
            QVERIFY(QMetaObject::invokeMethod(messages, "indexOf", Q_RETURN_ARG(int, index), Q_ARG(QString, messageId)));
            constexpr int kCenter = 1; // ListView.Center
            QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, kCenter)));
            m_places.settleLayout();
        };
        const auto invoke = [this](const char* name, const char* method, QVariant argument) {
            // Name and method are kept as bare pointers until the step runs, so callers must pass
            // string literals.
            return [this, name, method, argument]() {
                QQuickItem* target = DesktopPageFixture::findItem(m_places.app.page, QString::fromLatin1(name));
                QVERIFY2(target, name);
                QVERIFY(QMetaObject::invokeMethod(target, method, Q_ARG(QVariant, argument)));
                m_places.app.settle();
            };
        };
        // Each entry has a name, the QML to show and a step that opens something on it. The name
        // becomes part of the file name, so two places with the same name would overwrite each
        // other's pictures.
        return {
            {"chat-kinds", chat("kinds"), withEveryKind({})},
            {"chat-kinds-older", chat("older"), withEveryKind([scrollTo]() { scrollTo(QStringLiteral("group")); })},
            {"chat-panel", chat("panel"),
             withEveryKind([this]() {
                 m_places.app.click(DesktopPageFixture::findItem(m_places.app.page, QStringLiteral("transferPanelButton")));
                 m_places.settleLayout();
             })},
            {"chat-action-bar", chat("action bar"),
             withEveryKind([this]() {
                 QQuickItem* menu = DesktopPageFixture::findItem(m_places.app.page, QStringLiteral("phoneMessageMenu"));
                 QVERIFY(menu);
                 // The point is a share of the menu's own size, so it fits every phone: on 400 by
                 // 800 it is 280, 440.
                 const QPointF at(menu->width() * 0.7, menu->height() * 0.55);
                 QVERIFY(QMetaObject::invokeMethod(menu, "show", Q_ARG(QVariant, QStringLiteral("clip")),
                                                   Q_ARG(QVariant, at)));
                 m_places.app.settle();
             })},
            {"chat-viewer", chat("viewer"),
             withEveryKind([this, scrollTo]() {
                 // The bubble exists only once it is in view, so the scroll has to come before the
                 // lookup.
                 scrollTo(QStringLiteral("group"));
                 QQuickItem* bubble = DesktopPageFixture::findItem(m_places.app.page, QStringLiteral("bubble-group"));
                 QVERIFY(bubble);
                 QVERIFY(QMetaObject::invokeMethod(bubble, "tapOpen"));
                 m_places.app.settle();
             })},
            {"chat-details", chat("details"), withEveryKind(invoke("chatScreen", "showDetails", QStringLiteral("folder")))},
            {"chat-list-row-menu", "MobileShell { currentIndex: 1 }",
             m_places.clickOpens("contactMenuButton", "contactMenu")},
            {"about", "ProfileScreen {}", m_places.opens("aboutDialog")},
            {"history-menu", "PhoneHistoryScreen {}", m_places.clickOpens("historyMenuButton", "historyMenu")},
            {"history-help", "PhoneHistoryScreen {}", m_places.opens("historyHelp")},
            {"profile-editor-nickname", "PhoneProfileEditScreen {}", m_places.clickOpens("rowNickname", "editDialog")},
        };
    }

    // One sheet per place and language: its six looks side by side, at half size.
    void writeSheets(const QStringList& languages) {
        const QList<int> widths{PhonePlaces::kNarrowWidth, PhonePlaces::kWideWidth, kLargeWidth};
        for (const QString& place : std::as_const(m_placeNames)) {
            for (const QString& language : languages) {
                // Two themes of three widths at half size take as much room as the three full
                // widths: 360 + 390 + 412 = 1162, and seven gaps of 8 make 1218. The height is 915
                // / 2 + 16 = 473.
                QImage sheet(PhonePlaces::kNarrowWidth + PhonePlaces::kWideWidth + kLargeWidth + 7 * 8, kLargeHeight / 2 + 16,
                             QImage::Format_RGB32);
                sheet.fill(QColor(0x808080));
                QPainter painter(&sheet);
                int x = 8;
                for (const char* theme : {"light", "dark"}) {
                    for (const int width : widths) {
                        const QImage shot(renderPath(
                            QStringLiteral("phone-%1-%2-%3-%4.png").arg(place).arg(width).arg(language, theme)));
                        // A picture that cannot be loaded leaves its place grey; x moves on all
                        // the same, so the other looks keep their columns.
                        if (!shot.isNull()) {
                            painter.drawImage(QRect(x, 8, width / 2, heightFor(width) / 2), shot);
                        }
                        x += width / 2 + 8;
                    }
                }
                painter.end();
                sheet.save(renderPath(QStringLiteral("phone-sheet-%1-%2.png").arg(place, language)));
            }
        }
    }

private slots:
    void initTestCase() {
        useTestTimeZone();
        QVERIFY(m_places.start());
    }
    void cleanupTestCase() {
        // Runs after the last row, when the pictures of every width, theme and language that ran
        // are on disk.
        if (allRenders()) {
            writeSheets(kAllLanguages);
        }
        m_places.stop();
    }
    void init() { QmlWarnings::take(); }
    void cleanup() { m_places.afterRow(); }

    // Every phone place at 360 and 390 px, light and dark, in four languages, for a person to
    // look at; and under the image chip the history grid. The whole set (more places, 412 px,
    // Japanese and Hindi) only when asked for.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("width");
        const bool all = allRenders();
        // The small set has 2 widths, 4 languages and 2 themes, which makes 16 rows; the whole set
        // has 3, 5 and 2, which makes 30.
        const QList<int> widths = all ? QList<int>{PhonePlaces::kNarrowWidth, PhonePlaces::kWideWidth, kLargeWidth}
                                      : QList<int>{PhonePlaces::kNarrowWidth, PhonePlaces::kWideWidth};
        const QStringList languages = all ? kAllLanguages : QStringList{"en", "de", "ru", "zh-Hans"};
        for (const int width : widths) {
            for (const QString& language : languages) {
                QTest::addRow("%d %s light", width, qPrintable(language)) << language << int(ThemeMode::light) << width;
                QTest::addRow("%d %s dark", width, qPrintable(language)) << language << int(ThemeMode::dark) << width;
            }
        }
    }
    void renders() {
        QFETCH(QString, language);
        QFETCH(int, theme);
        QFETCH(int, width);
        m_places.app.root->state().setThemeMode(ThemeMode(theme));
        m_places.app.setLanguage(language);
        const QSize size(width, heightFor(width));
        // For a wide German dark row this is "390-de-dark.png", and the place "about" is then
        // saved as "phone-about-390-de-dark.png", the name writeSheets() puts together again.
        const QString suffix =
            QStringLiteral("%1-%2-%3.png").arg(width).arg(language, theme == int(ThemeMode::dark) ? "dark" : "light");
        QList<PhonePlaces::Place> places = m_places.places();
        if (allRenders()) {
            places << morePlaces();
        }
        for (const PhonePlaces::Place& place : std::as_const(places)) {
            QVERIFY2(m_places.show(place, size), qPrintable(place.name));
            m_places.app.savePng(QStringLiteral("phone-%1-%2").arg(place.name, suffix));
            m_places.closeAll();
            // Every row shows the same places, so a name is kept once; otherwise each sheet would
            // be written again for every row.
            if (!m_placeNames.contains(place.name)) {
                m_placeNames.append(place.name);
            }
        }
        m_places.fillScreens();
        QVERIFY(m_places.placeSource(QStringLiteral("PhoneHistoryScreen {}"), size));
        // The filter belongs to the model on the placed page, so it can be set only after the
        // screen is up.
        m_places.app.page->findChild<PhoneHistoryModel*>()->setFilter(int(PhoneHistoryFilter::images));
        m_places.app.settle();
        m_places.app.savePng(QStringLiteral("phone-history-grid-") + suffix);
        // The grid is not in the list of places, so its name is added here to give it a sheet too.
        if (!m_placeNames.contains(QStringLiteral("history-grid"))) {
            m_placeNames.append(QStringLiteral("history-grid"));
        }
        m_places.emptyScreens();
        verifyNoWarnings();
    }

private:
    // Used both for the rows and for the sheets, so that a sheet is made for just the languages
    // the whole set draws.
    inline static const QStringList kAllLanguages{"en", "de", "ru", "ja", "hi"};
};

QTEST_MAIN(PhoneRendersTest)
#include "tst_phone_renders.moc"
