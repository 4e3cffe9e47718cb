#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QtTest>

#include "app/chats/bubble_texts.h"
#include "app/history/history_row_texts.h"
#include "app/phone/phone_history_format.h"
#include "app/phone/phone_history_model.h"
#include "desktop_page_fixture.h"
#include "engine/method_channel.h"
#include "support/test_messages.h"

namespace {

constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;
// The chat screen is opened for this same contact, which is how it comes to show the messages
// built by media().
const QString kPeer = QStringLiteral("od-windows-peer7");

// Name and size are read from the disk, so the file must have been written and closed before this
// is called; QFileInfo gives size 0 for a missing file.
TransferMessage media(const QString& id, TransferKind kind, const QString& path) {
    TransferMessage m = testMessage(kind, TransferDirection::incoming, TransferStatus::received);
    m.id = id;
    m.contactId = kPeer;
    m.fileName = QFileInfo(path).fileName();
    m.bytes = QFileInfo(path).size();
    m.localPath = path;
    m.timestamp = DateTime::fromMicros(1'700'000'000'000'000);
    return m;
}

} // namespace

// The pictures of image and video messages in every phone view that shows one, and the titles
// of image groups in the viewer's language.
class PhoneMediaPicturesTest final : public QObject {
    Q_OBJECT

    DesktopPageFixture m_app;
    QString m_picture;
    QString m_video;
    // Adds up over all rows and is not reset, so the check after a video row asks only that at
    // least one request has come by then.
    int m_thumbnailsAsked = 0;

    QQuickItem* item(QQuickItem* in, const QString& name) const { return DesktopPageFixture::findItem(in, name); }
    // A null item counts as not shown, which lets the waiting checks call this before the item has
    // been made. Being ready is not enough: the image must also have a natural width above 1 and
    // take up room on screen.
    static bool showsPicture(QQuickItem* image) {
        return image && image->isVisible() && image->property("status").toInt() == 1 /* Ready */ &&
               image->property("implicitWidth").toReal() > 1 && image->width() > 0 && image->height() > 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_app.start());
        m_app.setLanguage(QStringLiteral("en"));
        const QString folder = m_app.home.filePath(QStringLiteral("Downloads/Parlio"));
        QVERIFY(QDir().mkpath(folder));
        m_picture = folder + QStringLiteral("/holiday.png");
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(QColor(0x30, 0x90, 0x60));
        QVERIFY(picture.save(m_picture, "PNG"));
        m_video = folder + QStringLiteral("/holiday.mp4");
        QFile video(m_video);
        QVERIFY(video.open(QIODevice::WriteOnly));
        // These 4096 equal bytes are no playable video, so a picture for it can only come from the
        // handler below.
        video.write(QByteArray(4096, '\x42'));
        video.close();
        // The host renders a thumbnail of any video it is asked for.
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_actions")
            .setMethodCallHandler([this](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> result) {
                // A call without a string here leaves the pointer null and is answered as not
                // implemented, just like a call of another method.
                const std::string* output = call.arguments[std::string("outputPath")].getIf<std::string>();
                if (call.method != "generateVideoThumbnail" || !output) {
                    result->notImplemented();
                    return;
                }
                ++m_thumbnailsAsked;
                QImage frame(160, 90, QImage::Format_RGB32);
                frame.fill(QColor(0xC0, 0x40, 0x40));
                // The frame goes to the path the app chose, and the reply is whether saving
                // worked, so a failed write reaches the app as false.
                result->success(EncodableValue(frame.save(QString::fromStdString(*output), "JPG", 82)));
            });
    }
    void cleanupTestCase() {
        // The handler refers to this test object and to the fixture's messenger, so it is taken
        // off before the fixture stops.
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_actions").setMethodCallHandler({});
        m_app.stop();
    }
    void init() { QmlWarnings::take(); }
    void cleanup() {
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        m_app.root->state().setThemeMode(ThemeMode::light);
        m_app.setLanguage(QStringLiteral("en"));
    }

    void everyPhoneViewShowsAPicture_data() {
        QTest::addColumn<QString>("view"); // "bubble", "history row", "media tile"
        QTest::addColumn<int>("kind");
        // Three views times two kinds give six rows, named like "history row, video".
        for (const char* view : {"bubble", "history row", "media tile"}) {
            QTest::addRow("%s, image", view) << view << int(TransferKind::image);
            QTest::addRow("%s, video", view) << view << int(TransferKind::video);
        }
    }
    void everyPhoneViewShowsAPicture() {
        QFETCH(QString, view);
        QFETCH(int, kind);
        const bool video = TransferKind(kind) == TransferKind::video;
        const TransferMessage message =
            media(QStringLiteral("shown-%1").arg(kind), TransferKind(kind), video ? m_video : m_picture);
        m_app.setHistory({message});
        m_app.root->resize(kPhoneWidth, kPhoneHeight);

        QQuickItem* picture = nullptr;
        if (view == QLatin1String("bubble")) {
            QVERIFY(m_app.placeSource(QStringLiteral("ChatScreen { contactId: \"%1\" }").arg(kPeer),
                                      {kPhoneWidth, kPhoneHeight}));
            QQuickItem* bubble = nullptr;
            // The assignment sits inside the waiting check, so the lookup is repeated until the
            // bubble exists, and the pointer then holds the item found.
            QTRY_VERIFY((bubble = item(m_app.page, QStringLiteral("bubble-") + message.id)));
            QTRY_VERIFY(showsPicture(picture = item(bubble, QStringLiteral("bubbleSinglePicture"))));
        } else {
            QVERIFY(m_app.place(QStringLiteral("PhoneHistoryScreen"), kPhoneWidth, kPhoneHeight));
            auto* history = m_app.page->findChild<PhoneHistoryModel*>();
            QVERIFY(history);
            if (view == QLatin1String("media tile")) {
                // The tiles are looked for under a filter that fits the message: videos for a
                // video, images for an image. The history row case leaves the filter as it is.
                history->setFilter(int(video ? PhoneHistoryFilter::videos : PhoneHistoryFilter::images));
            }
            m_app.settle();
            const bool tile = view == QLatin1String("media tile");
            QQuickItem* record = nullptr;
            QTRY_VERIFY(
                (record = item(m_app.page, (tile ? QStringLiteral("historyTile_") : QStringLiteral("historyRow_")) +
                                               message.id)));
            QTRY_VERIFY(showsPicture(
                picture = item(record, tile ? QStringLiteral("historyTilePicture") : QStringLiteral("historyLeadingPicture"))));
        }
        // A video's picture is the host's thumbnail, never the video file read as a picture.
        const QString source = picture->property("source").toUrl().toString();
        // The two kinds are held to opposite rules: an image must be loaded from its own file,
        // while a video's source must not name the video.
        QVERIFY2(video ? !source.contains(QStringLiteral("holiday.mp4")) : source.contains(QStringLiteral("holiday.png")),
                 qPrintable(source));
        if (video) {
            QVERIFY(m_thumbnailsAsked > 0);
        }
        m_app.savePng(QStringLiteral("phone-media-picture-%1-%2.png")
                          .arg(QString(view).replace(' ', '-'), video ? QStringLiteral("video") : QStringLiteral("image")));
    }

    // An image group the sender titled in English reads in the viewer's language in the history,
    // as its bubble does.
    void imageGroupTitlesFollowTheViewersLanguage_data() {
        QTest::addColumn<QString>("language");
        for (const char* language : {"de", "ru", "ja", "hi"}) {
            QTest::newRow(language) << language;
        }
    }
    void imageGroupTitlesFollowTheViewersLanguage() {
        QFETCH(QString, language);
        TransferMessage group = media(QStringLiteral("group-4"), TransferKind::image, m_picture);
        group.fileName = QStringLiteral("4 Images"); // stored by an English sender
        // The group has no file of its own; its four attachments carry the count, which has to
        // agree with the 4 in the stored title and in imageGroupTitle(4).
        group.localPath.reset();
        for (int i = 0; i < 4; ++i) {
            group.attachments.append(TransferAttachment{QStringLiteral("p%1.png").arg(i), 5, {}, {}});
        }
        m_app.setLanguage(language);
        const AppTexts& texts = m_app.root->texts();
        const QString expected = texts.imageGroupTitle(4);
        // Guards the comparisons below: if a language fell back to the English title, they would
        // pass without showing any translation.
        QVERIFY2(expected != QLatin1String("4 Images") && expected.contains(QLatin1Char('4')), qPrintable(expected));
        QCOMPARE(BubbleTexts::title(texts, group), expected);
        QCOMPARE(HistoryRowTexts::title(texts, group), expected);
        QCOMPARE(HistoryRowTexts::mediaName(texts, group), expected);

        m_app.setHistory({group});
        m_app.root->resize(kPhoneWidth, kPhoneHeight);
        QVERIFY(m_app.place(QStringLiteral("PhoneHistoryScreen"), kPhoneWidth, kPhoneHeight));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = item(m_app.page, QStringLiteral("historyRow_group-4"))));
        QCOMPARE(item(row, QStringLiteral("rowTitle"))->property("text").toString(), expected);
        // A switch of language while the screen is open re-titles the row.
        m_app.setLanguage(QStringLiteral("en"));
        // Going to English and back shows that the row follows each change, not just the language
        // it was created in. The title may change a little later, hence the waiting compare.
        QTRY_COMPARE(item(row, QStringLiteral("rowTitle"))->property("text").toString(), QStringLiteral("4 Images"));
        m_app.setLanguage(language);
        QTRY_COMPARE(item(row, QStringLiteral("rowTitle"))->property("text").toString(), expected);
        m_app.savePng(QStringLiteral("phone-history-group-title-%1.png").arg(language));
    }
};

QTEST_MAIN(PhoneMediaPicturesTest)
#include "tst_phone_media_pictures.moc"
