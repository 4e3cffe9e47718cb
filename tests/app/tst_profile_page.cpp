/*
 * Drives the desktop profile page and the community links inside one real app window that all
 * tests share. Each test either calls the page model directly or stages a piece of QML and clicks
 * through it, then reads the result back from the app state, the toast host or the list of
 * requested links. Links never leave the process: a handler on the host side of the messenger
 * records each url and reports success. The shared state is set back before each test, and after
 * each one the fixture checks for QML warnings.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_entry.h"
#include "app/localization/app_texts.h"
#include "app/page_models.h"
#include "app/profile/profile_page_model.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/toast_host.h"
#include "branding/app_links.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "support/app_root_fixture.h"
#include "support/fake_lan_services.h"
#include "support/page_stage.h"

// The profile page, its two dialogs and its links, over a real state with fake LAN services.
class ProfilePageTest final : public QObject {
    Q_OBJECT

private:
    AppRootFixture m_app;
    // The urls the app asked the host to open, in order, since the current test began.
    QStringList m_opened;

    ProfilePageModel& model() { return m_app.root->pages().profile(); }
    AppState& state() { return m_app.root->state(); }
    // Dialogs live in the window's overlay, outside the page.
    QQuickItem* inWindow(const QString& name) { return PageStage::findIn<QQuickItem>(m_app.root->contentItem(), name); }
    // Clicks a link tile, scrolled into view first on the scrolling desktop page.
    static bool clickTile(PageStage& stage, const QString& tile) {
        // Returns false when the tile is missing, so a caller's QVERIFY fails at the click and not
        // at a later wait.
        auto* target = stage.find(tile);
        if (!target) {
            return false;
        }
        if (auto* flick = stage.find(QStringLiteral("profileScroll"))) {
            const qreal y = target->mapToItem(flick, QPointF(0, 0)).y();
            // Leaves the page alone unless the tile's top lies in the last 80 px of the view or
            // below it. In a view 1000 high, a tile at y 1900 with contentY 0 gives contentY 1900
            // - 500 = 1400, which puts the tile's top at 500, the middle. Without this the click
            // would land outside the visible part.
            if (y > flick->height() - 80) {
                flick->setProperty("contentY", flick->property("contentY").toReal() + y - flick->height() / 2);
            }
        }
        return stage.click(tile);
    }
    // Writes to the state directly, without the model's saveProfile(), so a test can set a
    // starting point or play a change that comes from elsewhere.
    void setProfile(const QString& name, const QString& signature) {
        UserProfileChanges changes;
        changes.name = name;
        changes.signature = signature;
        state().updateProfile(state().profile().copyWith(changes));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_app.install());
        // Registered after install(), which provides the messenger, and before start(), so the
        // handler is in place before the window exists. The channel object is a temporary; the
        // handler has to go on working after it is gone.
        MethodChannel(m_app.messenger->hostSide(), "ondalix/external_links")
            .setMethodCallHandler(
                [this](const StandardCodec::MethodCall& call, std::unique_ptr<MethodResultSink> sink) {
                    const auto* url = call.arguments["url"].getIf<std::string>();
                    // The method name is not looked at, so each call on this channel counts as an
                    // opened link. A url that is not a string adds an empty entry, which still
                    // differs from an expected empty list.
                    m_opened.append(url ? QString::fromStdString(*url) : QString());
                    sink->success(EncodableValue(true));
                });
        QVERIFY(m_app.start(1000, 1400));
        state().setLanguage(QStringLiteral("en"));
    }
    void cleanupTestCase() { m_app.root.reset(); }
    // Runs before each test and each data row, so a name such as "Bea" from one row doesn't reach
    // the next. The avatar is not set back: a picture saved by one test stays for those after it.
    void init() {
        m_opened.clear();
        setProfile(QStringLiteral("Ada"), QStringLiteral("Hello"));
    }
    void cleanup() { AppRootFixture::verifyNoQmlWarnings(); }

    // The first two columns are what the user typed into a dialog opened with "Ada" and "Hello",
    // the last two what the state must hold afterwards. Name and signature differ on blanks: an
    // empty signature is a valid value and is stored, an empty name is refused and the old one
    // stays.
    void profileDialogTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedSignature");
        QTest::newRow("blanks trimmed, signature emptied") << " Bea "
                                                           << "  "
                                                           << "Bea"
                                                           << "";
        QTest::newRow("cleared name keeps the old one") << ""
                                                        << "New line"
                                                        << "Ada"
                                                        << "New line";
        QTest::newRow("blank name keeps the old one") << " \t "
                                                      << "Hello"
                                                      << "Ada"
                                                      << "Hello";
        QTest::newRow("long name capped")
            << QString(80, QLatin1Char('n')) << "Hello" << QString(64, QLatin1Char('n')) << "Hello";
    }
    void profileDialogTexts() {
        QFETCH(QString, name);
        QFETCH(QString, signature);
        QFETCH(QString, storedName);
        QFETCH(QString, storedSignature);
        model().saveProfile(QStringLiteral("Ada"), QStringLiteral("Hello"), name, signature);
        QCOMPARE(state().profile().name, storedName);
        QCOMPARE(state().profile().signature, storedSignature);
    }

    void onlyTheChangedFieldsAreWritten() {
        // The dialog opened with "Ada" / "Hello"; the signature changed elsewhere meanwhile.
        setProfile(QStringLiteral("Ada"), QStringLiteral("Changed elsewhere"));
        // The arguments are the old name and signature, then the new ones. The name differs from
        // its old value and is written; "Hello" equals its old value, so the signature counts as
        // untouched and the newer text in the state survives.
        model().saveProfile(QStringLiteral("Ada"), QStringLiteral("Hello"), QStringLiteral("Bea"),
                            QStringLiteral("Hello"));
        QCOMPARE(state().profile().name, QStringLiteral("Bea"));
        QCOMPARE(state().profile().signature, QStringLiteral("Changed elsewhere"));
    }

    void theStateCapsTheName() {
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two code units
        // 63 letters and the emoji make 65 code units, one over the cap of 64. Cutting at 64 would
        // leave half of a surrogate pair, so the whole emoji must go and 63 letters remain.
        setProfile(QString(63, QLatin1Char('a')) + emoji, QString());
        QCOMPARE(state().profile().name, QString(63, QLatin1Char('a')));
        // Plain letters can be cut anywhere, so here the cap is reached exactly.
        setProfile(QString(200, QLatin1Char('b')), QString());
        QCOMPARE(state().profile().name.size(), 64);
    }

    void closingTheProfileDialogChangesNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel") << false;
        QTest::newRow("escape") << true;
    }
    void closingTheProfileDialogChangesNothing() {
        QFETCH(bool, escape);
        PageStage stage(*m_app.root, QStringLiteral("DesktopProfileEditorPage {}"), QSizeF(1000, 1400));
        QVERIFY(stage.click(QStringLiteral("editProfileButton")));
        QQuickItem* field = nullptr;
        // The dialog appears some time after the click, so the lookup is repeated until it gives
        // an item. The inner parentheses keep the assignment a single expression, and field holds
        // the last result.
        QTRY_VERIFY((field = inWindow(QStringLiteral("nameField"))));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Ada"));
        // An edit that would be visible in the state if closing the dialog saved it; with the text
        // unchanged the last check would prove nothing.
        field->setProperty("text", QStringLiteral("Other"));
        if (escape) {
            QTest::keyClick(m_app.root.get(), Qt::Key_Escape);
        } else {
            auto* cancel = inWindow(QStringLiteral("profileDialogCancel"));
            QVERIFY(cancel);
            // The click goes to the window, so the button's centre is turned into scene
            // coordinates first.
            QTest::mouseClick(m_app.root.get(), Qt::LeftButton, {},
                              cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
        }
        // Waits until the dialog has left the overlay, so the name is compared after the closing
        // has run its course.
        QTRY_VERIFY(!inWindow(QStringLiteral("nameField")));
        QCOMPARE(state().profile().name, QStringLiteral("Ada"));
    }

    void aDroppedPictureBecomesItsCentreSquare() {
        QTemporaryDir dir;
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(Qt::green);
        // Red covers x 0 to 49 and blue x 250 to 299, which leaves a green square of 200 by 200 in
        // the middle. A crop that is off centre, or a squeeze of the whole width, brings red or
        // blue to an edge.
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 50; ++x)
                picture.setPixel(x, y, qRgb(255, 0, 0));
            for (int x = 250; x < 300; ++x)
                picture.setPixel(x, y, qRgb(0, 0, 255));
        }
        const QString path = dir.filePath(QStringLiteral("wide.png"));
        QVERIFY(picture.save(path));
        model().resetAvatarDialog();
        // Blocks until the coroutine has finished, so the pick can be read on the next line.
        QCoro::waitFor(model().dropAvatarAsync(QUrl::fromLocalFile(path)));
        const QImage avatar = QImage::fromData(QByteArray::fromBase64(model().pickedAvatar().toLatin1()), "PNG");
        QCOMPARE(avatar.size(), QSize(96, 96));
        // The 200 px square shrinks to 96, about 2.08 source pixels for each one. Column 1 comes
        // from around x 53 and column 94 from around x 247, both just inside the green. If the
        // full 300 px were squeezed, column 1 would come from around x 5, which is red.
        QCOMPARE(avatar.pixelColor(1, 48), QColor(Qt::green));
        QCOMPARE(avatar.pixelColor(94, 48), QColor(Qt::green));
        // Kept before saving, so the check compares the state with the pick itself and doesn't
        // depend on what the model holds after saveAvatar().
        const QString picked = model().pickedAvatar();
        QVERIFY(model().saveAvatar());
        QCOMPARE(state().profile().avatarImageBase64, picked);
        // Saving a picture must leave the other profile fields alone.
        QCOMPARE(state().profile().name, QStringLiteral("Ada"));
    }

    void savingWithoutAPictureKeepsTheDialog() {
        // Drops a pick left over from an earlier test; the model is shared, so without this
        // saveAvatar() could succeed.
        model().resetAvatarDialog();
        QVERIFY(!model().saveAvatar());
        QCOMPARE(m_app.root->toasts().text(), m_app.root->texts().t(QStringLiteral("noAvatarSelected")));
        // A drop that is no picture keeps an earlier pick (none here) and says so.
        QCoro::waitFor(model().dropAvatarAsync(QUrl::fromLocalFile(QStringLiteral("/nonexistent/x.png"))));
        QVERIFY(model().pickedAvatar().isEmpty());
    }

    // An answer of -1 means that no question may appear: the link must open straight from the
    // click. The group links ask first and open only on yes.
    void groupLinksAskFirst_data() {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<int>("answer"); // 0 no, 1 yes, 2 a press outside the dialog
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("telegram cancel") << "linkTile_telegram" << 0 << QStringList();
        QTest::newRow("telegram outside") << "linkTile_telegram" << 2 << QStringList();
        QTest::newRow("telegram yes") << "linkTile_telegram" << 1 << QStringList{AppLinks::kTelegramGroup};
        QTest::newRow("whatsapp yes") << "linkTile_whatsapp" << 1 << QStringList{AppLinks::kWhatsAppGroup};
        QTest::newRow("reddit opens at once") << "linkTile_reddit" << -1 << QStringList{AppLinks::kRedditCommunity};
        QTest::newRow("discord opens at once") << "linkTile_discord" << -1 << QStringList{AppLinks::kDiscordChannel};
        QTest::newRow("privacy page") << "linkTile_privacy" << -1 << QStringList{AppLinks::kPrivacyPolicy};
    }
    void groupLinksAskFirst() {
        QFETCH(QString, tile);
        QFETCH(int, answer);
        QFETCH(QStringList, opened);
        PageStage stage(*m_app.root, QStringLiteral("DesktopProfileEditorPage {}"), QSizeF(1000, 1400));
        QVERIFY(clickTile(stage, tile));
        if (answer >= 0) {
            // isOpen() tells that the question has been asked, which can be true before the dialog
            // is on screen. That is enough for answer(), but not for a real mouse press.
            QTRY_VERIFY(m_app.root->confirmation().isOpen());
            QCOMPARE(m_app.root->confirmation().actionLabel(), m_app.root->texts().t(QStringLiteral("joinGroupChat")));
            if (answer == 2) {
                // The dialog loads behind the splash: the press outside needs it shown.
                const auto dialogShown = [&]() {
                    QObject* dialog = m_app.root->rootObject()->findChild<QObject*>(QStringLiteral("confirmDialog"));
                    return dialog && dialog->property("opened").toBool();
                };
                QTRY_VERIFY_WITH_TIMEOUT(dialogShown(), 10000);
                // A point in the window's corner, away from the dialog. Such a press must count as
                // a no.
                QTest::mouseClick(m_app.root.get(), Qt::LeftButton, {}, QPoint(5, 5));
            } else {
                m_app.root->confirmation().answer(answer == 1);
            }
            QTRY_VERIFY(!m_app.root->confirmation().isOpen());
        } else {
            QVERIFY(!m_app.root->confirmation().isOpen());
        }
        if (opened.isEmpty()) {
            // The list is empty from the start, so QTRY_COMPARE would pass at once and miss a link
            // that opens late. The fixed wait gives it time to arrive.
            QTest::qWait(200); // a link that would open has done so by now
            QCOMPARE(m_opened, opened);
        } else {
            QTRY_COMPARE(m_opened, opened);
        }
    }

    // The group question answered after its page has gone opens nothing.
    void aGroupLinkOpensOnlyWhileItsPageIsShown_data() {
        QTest::addColumn<QString>("qml");
        QTest::addColumn<QString>("tile");
        QTest::addColumn<bool>("pageGone");
        QTest::addColumn<QStringList>("opened");
        // The same rule is checked on both layouts: the full desktop page, and the phone's links
        // section alone at a phone's width.
        const QString desktop = QStringLiteral("DesktopProfileEditorPage {}");
        const QString phone = QStringLiteral("CommunityLinksSection { width: 390 }");
        QTest::newRow("desktop telegram, page gone") << desktop << "linkTile_telegram" << true << QStringList();
        QTest::newRow("desktop whatsapp, page gone") << desktop << "linkTile_whatsapp" << true << QStringList();
        QTest::newRow("phone telegram, page gone") << phone << "communityTelegram" << true << QStringList();
        QTest::newRow("phone telegram, page shown")
            << phone << "communityTelegram" << false << QStringList{AppLinks::kTelegramGroup};
        QTest::newRow("phone whatsapp, page shown")
            << phone << "communityWhatsApp" << false << QStringList{AppLinks::kWhatsAppGroup};
    }
    void aGroupLinkOpensOnlyWhileItsPageIsShown() {
        QFETCH(QString, qml);
        QFETCH(QString, tile);
        QFETCH(bool, pageGone);
        QFETCH(QStringList, opened);
        // Held by pointer so that the page can be destroyed in the middle of the test, while its
        // question is still open.
        auto stage = std::make_unique<PageStage>(*m_app.root, qml, QSizeF(1000, 1400));
        QVERIFY(clickTile(*stage, tile));
        QTRY_VERIFY(m_app.root->confirmation().isOpen());
        if (pageGone) {
            // The question belongs to the app root and outlives the page, so it can still be
            // answered with yes below. The page that asked must no longer act on that answer.
            stage.reset();
        }
        m_app.root->confirmation().answer(true);
        QTRY_VERIFY(!m_app.root->confirmation().isOpen());
        if (opened.isEmpty()) {
            QTest::qWait(200); // a link that would open has done so by now
            QCOMPARE(m_opened, opened);
        } else {
            QTRY_COMPARE(m_opened, opened);
        }
    }

    // Renders the page and both dialogs, and checks only that the dialogs come and go; QML
    // warnings raised on the way are caught by cleanup().
    void pagesAreDrawn() {
        PageStage stage(*m_app.root, QStringLiteral("DesktopProfileEditorPage {}"), QSizeF(1000, 1400));
        stage.renderAll(QStringLiteral("profile"));
        QVERIFY(stage.click(QStringLiteral("changeAvatarButton")));
        QTRY_VERIFY(inWindow(QStringLiteral("avatarPickArea")));
        // Gives the dialog time to finish appearing, so it isn't drawn halfway.
        QTest::qWait(300);
        stage.renderAll(QStringLiteral("avatar-dialog"));
        QTest::keyClick(m_app.root.get(), Qt::Key_Escape);
        // The first dialog must be gone before the next button is clicked, or it could still cover
        // the page and take the click.
        QTRY_VERIFY(!inWindow(QStringLiteral("avatarPickArea")));
        QVERIFY(stage.click(QStringLiteral("editProfileButton")));
        QTest::qWait(300);
        stage.renderAll(QStringLiteral("profile-dialog"));
        QTest::keyClick(m_app.root.get(), Qt::Key_Escape);
        QTRY_VERIFY(!inWindow(QStringLiteral("nameField")));
    }
};

QTEST_MAIN(ProfilePageTest)
#include "tst_profile_page.moc"
