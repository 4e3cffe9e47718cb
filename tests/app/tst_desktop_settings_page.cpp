/*
 * Drives the desktop settings page inside a running app fixture and compares what the page shows
 * with what its model and the application state hold. The fixture is started once and shared by
 * the tests, so a theme, profile or folder that one test changes is still there for the next
 * unless it is put back. Folder picks are answered by a stub on the host side of the message
 * channel, which reads its answer from members that a test sets before it triggers the pick. A
 * test places the page, acts through a click or a model call, lets the app settle or polls, and
 * then compares.
 */
#include <QDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "app/desktop/history/desktop_history_page_model.h"
#include "app/desktop/settings/desktop_settings_page_model.h"
#include "desktop_page_fixture.h"
#include "engine/method_channel.h"
#include "state/changes/change_bus.h"
#include "state/settings/receive_folders.h"
#include "state/app_state.h"
#include "support/picture_avatar.h"

// The settings page: its grid, the cards' values and switches, the diagnostics card, the three
// dialogs and what cancelling them leaves; and its pictures.
class DesktopSettingsPageTest final : public QObject {
    Q_OBJECT

    DesktopPageFixture m_app;
    // What the host's folder picker answers next: a folder, nothing, or its error.
    enum class Pick { folder, cancel, error };
    // Read when the picker is called, not when the handler is registered, so a test must set it
    // before the tap or call that opens the picker.
    Pick m_pick = Pick::cancel;
    QString m_pickedFolder;
    // Counts picker calls over the whole run and is not reset between tests, so a test saves the
    // value first and compares against that.
    int m_picks = 0;

    // Answers the app's folder picker calls in place of a system dialog. One registration serves
    // the whole run, because the handler looks at the members again on every call.
    void servePicker() {
        MethodChannel(m_app.messenger->hostSide(), "ondalix/file_selection")
            .setMethodCallHandler([this](const StandardCodec::MethodCall&, std::unique_ptr<MethodResultSink> result) {
                // Counted before the answer is chosen, so cancelled and failed picks count as well
                // as successful ones.
                ++m_picks;
                switch (m_pick) {
                case Pick::error:
                    result->error("file_selection_failed", "the dialog could not open");
                    return;
                case Pick::cancel:
                    // A success without a value stands for a cancelled dialog; the page answers it
                    // with the "No folder selected" toast, not with the error text.
                    result->success();
                    return;
                case Pick::folder:
                    // The name is the last part of the path, so a pick of ".../Photos" answers
                    // with the name "Photos".
                    result->success(EncodableValue(EncodableMap{
                        {EncodableValue("path"), EncodableValue(m_pickedFolder.toStdString())},
                        {EncodableValue("name"), EncodableValue(QDir(m_pickedFolder).dirName().toStdString())},
                        {EncodableValue("bytes"), EncodableValue(std::int64_t{0})},
                        {EncodableValue("isDirectory"), EncodableValue(true)},
                    }));
                    return;
                }
            });
    }

    // Looked up again on every call, so no test helper keeps a pointer to the model of a page
    // placed earlier.
    DesktopSettingsPageModel* model() { return m_app.find<DesktopSettingsPageModel>("settingsModel"); }
    // Tall enough that every card is on screen without scrolling.
    DesktopSettingsPageModel* page(int width = 1280) {
        // The window is at least 640 wide even when the page is asked to be narrower; the page
        // itself still gets the width that was passed.
        m_app.root->resize(std::max(width, 640), 1500);
        // QVERIFY cannot be used here because it returns without a value; null tells the caller,
        // which wraps the call in its own QVERIFY.
        if (!m_app.place(QStringLiteral("DesktopSettingsPage"), width, 1500))
            return nullptr;
        return model();
    }
    // A fresh copy of one row, with index 0 for the common folder and 1 to 5 for the categories (1
    // photos, 2 videos). The list is read anew each time, so a row saved before a change does not
    // follow it.
    QVariantMap row(int index) { return model()->receiveRows().at(index).toMap(); }
    // Picks `folder` for a row through the dialog's model, as a tap on the row does.
    void choose(int index, const QString& folder) {
        // The answer has to be in place before the pick starts, since the stub reads both members
        // during the call.
        m_pick = Pick::folder;
        m_pickedFolder = folder;
        QDir().mkpath(folder);
        // Runs the event loop until the task is done, so the new path can be compared straight
        // afterwards.
        QCoro::waitFor(model()->chooseReceiveLocationAsync(index));
        m_app.settle();
        // A failure here returns from this helper only; the calling test is marked as failed but
        // goes on to its next line.
        QCOMPARE(row(index).value("path").toString(), folder);
    }
    // Clears the categories first and the common folder last. It can be called when nothing is
    // set, which the tests rely on to start from a known state.
    void resetAllFolders() {
        for (int i = 5; i >= 0; --i) {
            QCoro::waitFor(model()->resetReceiveLocationAsync(i));
        }
    }

private slots:
    // The picker stub needs the fixture's messenger, so it is registered after the start has
    // succeeded.
    void initTestCase() {
        QVERIFY(m_app.start());
        servePicker();
    }
    void cleanupTestCase() { m_app.stop(); }
    // Some tests leave another language behind, and others compare English texts word for word, so
    // the language is set before every test row.
    void init() { m_app.setLanguage(QStringLiteral("en")); }
    // Runs after a failed row too. Hiding the toast keeps its text from satisfying a toast check
    // in the next test.
    void cleanup() {
        m_app.root->toasts().hideCurrent();
        AppRootFixture::verifyNoQmlWarnings();
    }

    // The two widths on either side of the switch to two columns: 819 is the last with one, 820
    // the first with two.
    void gridColumns_data() {
        QTest::addColumn<int>("gridWidth");
        QTest::addColumn<int>("columns");
        QTest::newRow("819") << 819 << 1;
        QTest::newRow("820") << 820 << 2;
    }
    void gridColumns() {
        QFETCH(int, gridWidth);
        QFETCH(int, columns);
        QVERIFY(page(gridWidth + 48)); // the column keeps 24 px on each side
        QQuickItem* grid = m_app.find("settingsGrid");
        QCOMPARE(grid->width(), qreal(gridWidth));
        QCOMPARE(grid->property("columns").toInt(), columns);
        QCOMPARE(m_app.find("cardLanguage")->height(), 106.0);
        const qreal cardWidth = m_app.find("cardAppearance")->width();
        // Two columns share the width left after a gap of 20: at 820 each card is (820 - 20) / 2 =
        // 400 wide, while at 819 the one card takes all 819.
        QCOMPARE(cardWidth, columns == 2 ? (gridWidth - 20) / 2.0 : qreal(gridWidth));
    }

    // The card puts the language before the region and the dialog's subtitle puts the region
    // first. The Chinese row also shows that the card uses the language's own name where the
    // subtitle has the English one.
    void languageCardAndDialog_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("en") << "en"
                            << "English · United States"
                            << "United States · English";
        QTest::newRow("zh-Hans") << "zh-Hans"
                                 << "简体中文 · 中国"
                                 << "中国 · Simplified Chinese";
    }
    void languageCardAndDialog() {
        QFETCH(QString, code);
        QFETCH(QString, card);
        QFETCH(QString, subtitle);
        m_app.setLanguage(code);
        QVERIFY(page());
        QCOMPARE(m_app.find("cardLanguage")->property("value").toString(), card);
        const QVariantList options = model()->languageOptions();
        QCOMPARE(options.size(), 10);
        for (const QVariant& option : options) {
            const QVariantMap map = option.toMap();
            // Compared for every option, so a second marked row fails the test just as a missing
            // mark does.
            QCOMPARE(map.value("selected").toBool(), map.value("code").toString() == code);
            if (map.value("code").toString() == code)
                QCOMPARE(map.value("subtitle").toString(), subtitle);
        }
    }

    void diagnosticsCardOnlyWhileOn() {
        QVERIFY(page());
        AppState& state = m_app.root->state();
        // Switched off explicitly, so the test does not depend on how an earlier one left the
        // setting.
        state.setTransferDiagnosticsEnabled(false);
        m_app.settle();
        // The card stays in the item tree while hidden, which is why it can be found now and the
        // same pointer used once it shows.
        QQuickItem* card = m_app.find("cardDiagnostics");
        QVERIFY(!card->isVisible());
        state.setTransferDiagnosticsEnabled(true);
        m_app.settle();
        QVERIFY(card->isVisible());
        // Its switch shows on and can only turn diagnostics off.
        QQuickItem* toggle = card->findChild<QQuickItem*>(QStringLiteral("settingsSwitch"));
        QVERIFY(toggle->property("checked").toBool());
        m_app.click(toggle);
        QVERIFY(!state.transferDiagnosticsEnabled());
        QVERIFY(!card->isVisible());
    }

    // Each switch changes its one field of the profile as it is now.
    void switchesChangeOneField() {
        QVERIFY(page());
        AppState& state = m_app.root->state();
        const UserProfile before = state.profile();
        // Changes the name behind the open page. A switch that wrote back a profile copied when
        // the page was opened would undo this, and the name check below would fail.
        state.updateProfile(before.copyWith({.name = QStringLiteral("Renamed meanwhile")}));
        m_app.settle();
        // The switches on different cards share one object name, so the lookup has to start from
        // the card.
        QQuickItem* toggle =
            m_app.find("cardAutoImportVideos")->findChild<QQuickItem*>(QStringLiteral("settingsSwitch"));
        m_app.click(toggle);
        QCOMPARE(state.profile().autoImportVideos, !before.autoImportVideos);
        QCOMPARE(state.profile().name, QStringLiteral("Renamed meanwhile"));
        QCOMPARE(state.profile().autoImportImages, before.autoImportImages);
        // The switch has to follow the stored value after the click, not just its own toggled
        // look.
        QCOMPARE(toggle->property("checked").toBool(), state.profile().autoImportVideos);
        model()->setRequireReceiveConfirmation(!before.requireReceiveConfirmation);
        QCOMPARE(state.profile().requireReceiveConfirmation, !before.requireReceiveConfirmation);
        // Puts the whole profile back, name included, since later tests use the same state.
        state.updateProfile(before);
        m_app.settle();
    }

    // The expected flags are indexed by row. With only the common folder set, just row 0 can be
    // reset: the categories then show that folder too, but it is not their own setting.
    void resetButtons_data() {
        QTest::addColumn<bool>("common");
        QTest::addColumn<bool>("photos");
        QTest::addColumn<QList<bool>>("resets");
        QTest::newRow("nothing set") << false << false << QList<bool>{false, false, false, false, false, false};
        QTest::newRow("common only") << true << false << QList<bool>{true, false, false, false, false, false};
        QTest::newRow("photos only") << false << true << QList<bool>{false, true, false, false, false, false};
        QTest::newRow("both") << true << true << QList<bool>{true, true, false, false, false, false};
    }
    void resetButtons() {
        QFETCH(bool, common);
        QFETCH(bool, photos);
        QFETCH(QList<bool>, resets);
        QVERIFY(page());
        // Folders chosen by an earlier test or data row would otherwise count as set here.
        resetAllFolders();
        const QString defaultFolder = m_app.root->state().receiveFolders().defaultReceivedFilesDirectory();
        QCOMPARE(row(0).value("path").toString(), defaultFolder);
        const QString commonFolder = m_app.home.filePath(QStringLiteral("Common"));
        if (common)
            choose(0, commonFolder);
        if (photos)
            choose(1, m_app.home.filePath(QStringLiteral("Photos")));
        for (int i = 0; i < 6; ++i)
            QCOMPARE(row(i).value("isSet").toBool(), resets[i]);
        // A category without a folder of its own shows the common one, else its default.
        const QString videos = row(2).value("path").toString();
        // The video row gets no folder of its own in any data row, so it shows the fallback. In
        // "both" it shows Common although photos has its own folder.
        QCOMPARE(videos,
                 common ? commonFolder
                        : m_app.root->state().receiveFolders().defaultDirectoryForCategory(ReceiveSaveCategory::video));
        QCOMPARE(m_app.find("cardReceiveLocation")->property("value").toString(),
                 common ? commonFolder : defaultFolder);
        // A reset brings back the folder that applies and drops the button.
        if (photos) {
            // After the reset the photo row falls back by the same rule as the video row: to
            // Common in "both", to the default image folder in "photos only".
            QCoro::waitFor(model()->resetReceiveLocationAsync(1));
            QVERIFY(!row(1).value("isSet").toBool());
            QCOMPARE(
                row(1).value("path").toString(),
                row(2).value("path").toString() == commonFolder
                    ? commonFolder
                    : m_app.root->state().receiveFolders().defaultDirectoryForCategory(ReceiveSaveCategory::image));
        }
        resetAllFolders();
        m_app.settle();
    }

    // Clicked in the dialog: the reset icon resets only, the row opens the picker.
    void resetIconDoesNotOpenThePicker() {
        QVERIFY(page());
        resetAllFolders();
        choose(1, m_app.home.filePath(QStringLiteral("Photos")));
        // The dialog is opened directly, so that the clicks below land on real rows and the
        // pointer handling of the icon inside the row is tested.
        QObject* dialog = m_app.popup("receiveLocationDialog");
        QMetaObject::invokeMethod(dialog, "open");
        m_app.settle();
        // A popup counts as opened once its opening transition has ended, so this polls instead of
        // checking once.
        QTRY_VERIFY(dialog->property("opened").toBool());
        // An open popup is shown in the window's overlay, outside the page's own items, so the row
        // is searched from the window's root item.
        QQuickItem* photos = DesktopPageFixture::findItem(m_app.root->contentItem(), QStringLiteral("receiveRow1"));
        QVERIFY(photos);
        QQuickItem* reset = DesktopPageFixture::findItem(photos, QStringLiteral("receiveRowReset"));
        QVERIFY(reset && reset->isVisible());
        const int picks = m_picks;
        // If the icon's click also reached the row, the picker would answer with a cancel, raising
        // the count and showing a toast; both are checked below.
        m_pick = Pick::cancel;
        m_app.click(reset);
        QTRY_VERIFY(!row(1).value("isSet").toBool());
        // Gives a picker call that comes late the time to arrive before the count is compared.
        m_app.settle();
        QCOMPARE(m_picks, picks);
        QCOMPARE(m_app.toastText(), QString());

        // The counterpart: a click on a row itself has to open the picker exactly once, still with
        // the cancel answer set above.
        m_app.click(DesktopPageFixture::findItem(m_app.root->contentItem(), QStringLiteral("receiveRow2")));
        QTRY_COMPARE(m_picks, picks + 1);
        QTRY_COMPARE(m_app.toastText(), QStringLiteral("No folder selected"));
        QMetaObject::invokeMethod(dialog, "close");
        m_app.settle();
    }

    // A cancelled picker says so once and changes nothing; a failing one is toasted and the dialog
    // stays open and usable.
    void pickerCancelAndError() {
        QVERIFY(page());
        resetAllFolders();
        QObject* dialog = m_app.popup("receiveLocationDialog");
        QMetaObject::invokeMethod(dialog, "open");
        m_app.settle();
        // A copy of all the rows, compared after both the cancel and the error, so a change to a
        // row other than the tapped one is noticed too.
        const QVariantList before = model()->receiveRows();
        m_pick = Pick::cancel;
        const int picks = m_picks;
        // Unlike the Async variant there is no task to wait for here, so the result is awaited by
        // polling for the toast.
        model()->chooseReceiveLocation(3);
        QTRY_COMPARE(m_app.toastText(), QStringLiteral("No folder selected"));
        QCOMPARE(m_picks, picks + 1);
        QCOMPARE(model()->receiveRows(), before);
        // Clears the cancel message, so the next check can be met only by a toast that the error
        // raises.
        m_app.root->toasts().hideCurrent();
        m_pick = Pick::error;
        model()->chooseReceiveLocation(0);
        QTRY_COMPARE(m_app.toastText(), m_app.root->texts().t("chooseFolderFailed"));
        QCOMPARE(model()->receiveRows(), before);
        QVERIFY(dialog->property("opened").toBool());
        m_app.savePng(QStringLiteral("desktop-settings-receive-dialog.png"));
        choose(3, m_app.home.filePath(QStringLiteral("Files"))); // still usable
        QMetaObject::invokeMethod(dialog, "close");
        m_app.settle();
        resetAllFolders();
    }

    // Cancelling or dismissing the theme or language dialog changes nothing; a choice applies.
    void choiceDialogs() {
        QVERIFY(page());
        AppState& state = m_app.root->state();
        // Starting from light makes the later choice of dark a real change, and lets the cancel
        // check notice an unwanted one.
        state.setThemeMode(ThemeMode::light);
        m_app.settle();
        QObject* theme = m_app.popup("themeDialog");
        QMetaObject::invokeMethod(theme, "open");
        m_app.settle();
        QTRY_VERIFY(theme->property("opened").toBool());
        QQuickItem* cancel = theme->findChild<QQuickItem*>(QStringLiteral("choiceCancel"));
        QVERIFY(cancel);
        m_app.click(cancel);
        QTRY_VERIFY(!theme->property("opened").toBool());
        QCOMPARE(state.themeMode(), ThemeMode::light);

        QObject* language = m_app.popup("languageDialog");
        QMetaObject::invokeMethod(language, "open");
        QTRY_VERIFY(language->property("opened").toBool());
        // Leaves by the keyboard instead of a button, so dismissing is covered as well as
        // cancelling. The key goes to the window, which passes it on to the open popup.
        QTest::keyClick(m_app.root.get(), Qt::Key_Escape);
        QTRY_VERIFY(!language->property("opened").toBool());
        QCOMPARE(state.languageCode(), QStringLiteral("en"));

        // The same dialog object is opened a second time, so this also shows that a cancelled
        // dialog still works.
        QMetaObject::invokeMethod(theme, "open");
        QTRY_VERIFY(theme->property("opened").toBool());
        m_app.settle();
        // The row named choice2 is the dark one, as the theme check after the click confirms.
        QQuickItem* dark = DesktopPageFixture::findItem(theme->property("contentItem").value<QQuickItem*>(),
                                                        QStringLiteral("choice2"));
        QVERIFY(dark);
        m_app.click(dark);
        QCOMPARE(state.themeMode(), ThemeMode::dark);
        QTRY_VERIFY(!theme->property("opened").toBool());
        // Later tests and pictures share this state, so the theme goes back to light.
        state.setThemeMode(ThemeMode::light);
        m_app.settle();
    }

    // The profile card's picture avatar is square with corners of 12, as the sidebar's.
    void theProfileCardRoundsAPictureAvatar() {
        AppState& state = m_app.root->state();
        const UserProfile before = state.profile();
        UserProfileChanges changes;
        changes.avatarImageBase64 = pictureAvatar(QColor(0xE0, 0x7A, 0x2F));
        state.updateProfile(before.copyWith(changes));
        QVERIFY(page());
        QQuickItem* avatar = m_app.find("settingsAvatar");
        QVERIFY(avatar);
        QCOMPARE(avatar->width(), 92.0);
        // The avatar's box is turned into window coordinates because the grabbed picture covers
        // the whole window.
        const QRect box = avatar->mapRectToScene(QRectF(0, 0, avatar->width(), avatar->height())).toRect();
        const double radius = shownCornerRadius(m_app.root->grabWindow(), box);
        // Restored before the radius is checked, because a failing QVERIFY2 returns at once and
        // would leave the picture avatar in the shared profile.
        state.updateProfile(before);
        // The radius is measured from pixels, so it has a margin of 4 around 12. A fully round
        // avatar 92 wide would give 46 and a square one about 0, both far outside.
        QVERIFY2(radius > 8 && radius < 16, qPrintable(QString::number(radius)));
    }

    // The ten languages: every row whole where the window has room for them, else the list
    // shows its scroll bar; the dialog stays inside the window either way.
    void theLanguageDialogShowsEveryRowOrScrolls_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("fits");
        QTest::newRow("1280x720") << QSize(1280, 720) << true;
        QTest::newRow("800x600") << QSize(800, 600) << false;
    }
    void theLanguageDialogShowsEveryRowOrScrolls() {
        QFETCH(QSize, window);
        QFETCH(bool, fits);
        m_app.root->resize(window.width(), window.height());
        // Places the page directly, because page() would make the window 1500 high and the list
        // would then have room in both rows.
        QVERIFY(m_app.place(QStringLiteral("DesktopSettingsPage"), window.width(), window.height()));
        QObject* dialog = m_app.popup("languageDialog");
        QVERIFY(dialog);
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(dialog->property("opened").toBool());
        m_app.settle();
        auto* list = dialog->findChild<QQuickItem*>(QStringLiteral("choiceList"));
        auto* bar = dialog->findChild<QQuickItem*>(QStringLiteral("choiceScrollBar"));
        QVERIFY(list && bar);
        const qreal content = list->property("contentHeight").toReal();
        // Ten rows of at least 46 make 460. Without this a list that had not built its rows yet
        // would pass as one that fits.
        QCOMPARE(content >= 10 * 46, true);
        // Half a pixel of slack, so that fractional row heights do not count as an overflow.
        QCOMPARE(list->height() >= content - 0.5, fits);
        // The bar has to be both visible and set to stay on when the rows do not fit; a bar that
        // merely fades in while scrolling would not do.
        QCOMPARE(bar->isVisible() && bar->property("policy").toInt() == Qt::ScrollBarAlwaysOn, !fits);
        auto* frame = dialog->property("background").value<QQuickItem*>();
        QVERIFY(frame);
        // Measured on the dialog's background, which is the frame the user sees, in window
        // coordinates that start at 0,0.
        const QRectF box = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        QVERIFY2(QRectF(QPointF(0, 0), QSizeF(window)).contains(box),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
        QMetaObject::invokeMethod(dialog, "close");
        // Waits until the closing transition is over, so the next data row does not open a dialog
        // that is still on its way out.
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    void clearCacheSaysSo() {
        QVERIFY(page());
        int cleared = 0;
        DesktopStateAccess access = DesktopStateAccess::forState(m_app.root->state());
        access.clearCache = [&cleared]() -> QCoro::Task<void> {
            ++cleared;
            co_return;
        };
        access.storageSnapshot = []() { return StorageSnapshot{1024, 512, 4096}; };
        model()->setAccess(access);
        m_app.settle();
        QCOMPARE(m_app.find("settingsUsed")->property("text").toString(),
                 m_app.root->texts().t("storageUsed") + QStringLiteral(" 1.0 KB"));
        // 1024 used of 4096 gives 0.25, and the same 1024 bytes read as "1.0 KB" in the label.
        QCOMPARE(model()->usageRatio(), 0.25);
        m_app.click(m_app.find("settingsClearCache"));
        QCOMPARE(cleared, 1);
        QCOMPARE(m_app.toastText(), QStringLiteral("Cache cleared"));
    }

    // New storage figures (after every stored message) re-read the figures only; the same
    // figures again announce nothing, and a settings change still re-reads the page.
    void storageFiguresReReadOnlyTheFigures() {
        QVERIFY(page());
        // Shared with the function below, so the test can change the figures later without handing
        // the model a new access.
        auto snapshot = std::make_shared<StorageSnapshot>(StorageSnapshot{1024, 512, 4096});
        DesktopStateAccess access = DesktopStateAccess::forState(m_app.root->state());
        access.storageSnapshot = [snapshot]() { return *snapshot; };
        model()->setAccess(access);
        m_app.settle();
        // The spies are created after the access is set and the app has settled, so signals from
        // that set-up are not counted.
        QSignalSpy changed(model(), &DesktopSettingsPageModel::changed);
        QSignalSpy storage(model(), &DesktopSettingsPageModel::storageChanged);
        ChangeBus& bus = m_app.root->state().changeBus();
        *snapshot = StorageSnapshot{2048, 512, 4096};
        bus.mark(StateChange::storage);
        // The counts are read right after the flush with no turn of the event loop between, so the
        // model has to announce the change during these calls.
        bus.flush();
        QCOMPARE(storage.count(), 1);
        QCOMPARE(changed.count(), 0);
        m_app.settle();
        QCOMPARE(m_app.find("settingsUsed")->property("text").toString(),
                 m_app.root->texts().t("storageUsed") + QStringLiteral(" 2.0 KB"));
        // The used figure doubled to 2048 while the total stayed at 4096, so the ratio goes from
        // 0.25 to 0.5.
        QCOMPARE(model()->usageRatio(), 0.5);
        bus.mark(StateChange::storage);
        bus.flush();
        // The mark arrives again but the figures are equal to the last ones, so the count stays at
        // 1.
        QCOMPARE(storage.count(), 1);
        bus.mark(StateChange::settings);
        bus.flush();
        QCOMPARE(changed.count(), 1);
        // Takes the fixed figures out of the model again and gives it back the access built from
        // the state.
        model()->setAccess(DesktopStateAccess::forState(m_app.root->state()));
        m_app.settle();
    }

    // A new language re-labels the open pages at once, without a restart.
    void languageRelabelsEveryPage() {
        QVERIFY(page());
        QQuickItem* settingsPage = m_app.page;
        // Takes the settings page out of the fixture's hands, so that placing the history page
        // leaves it open. From here on the test owns it and deletes it at the end.
        m_app.page = nullptr;
        QVERIFY(m_app.place(QStringLiteral("DesktopHistoryPage"), 1280, 900));
        QQuickItem* historyPage = m_app.page;
        QQuickItem* heading = historyPage->findChild<QQuickItem*>(QStringLiteral("historyHeading"));
        QQuickItem* title = DesktopPageFixture::findItem(settingsPage, QStringLiteral("topBarTitle"));
        // Searched under the saved page, because model() would now look at the history page.
        auto* settings = settingsPage->findChild<DesktopSettingsPageModel*>(QStringLiteral("settingsModel"));
        QVERIFY(heading && title && settings);
        // Applied through the settings page, yet the history heading has to change too, which
        // shows that the texts are renewed for the whole app.
        settings->applyLanguage(QStringLiteral("zh-Hans"));
        m_app.settle();
        QVERIFY(title->property("text").toString().startsWith(QStringLiteral("设置")));
        QVERIFY(heading->property("text").toString().startsWith(QStringLiteral("历史")));
        QCOMPARE(m_app.root->texts().languageCode(), QStringLiteral("zh-Hans"));
        settings->applyLanguage(QStringLiteral("nope")); // not a language: nothing changes
        QCOMPARE(m_app.root->state().languageCode(), QStringLiteral("zh-Hans"));
        delete settingsPage;
    }

    void footerVersionLine() {
        QVERIFY(page());
        // The version is written out in full, so this line has to change together with the app's
        // version.
        QCOMPARE(m_app.find("settingsFooter")->property("text").toString(), QStringLiteral("Parlio Desktop v1.0.4"));
    }

    // Three languages in two themes make six rows and six pictures.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("theme");
        for (const char* language : {"en", "zh-Hans", "hi"}) {
            QTest::addRow("%s light", language) << language << int(ThemeMode::light);
            QTest::addRow("%s dark", language) << language << int(ThemeMode::dark);
        }
    }
    void renders() {
        QFETCH(QString, language);
        QFETCH(int, theme);
        m_app.root->state().setThemeMode(ThemeMode(theme));
        // Switched on so that the diagnostics card, hidden otherwise, is in the picture.
        m_app.root->state().setTransferDiagnosticsEnabled(true);
        m_app.setLanguage(language);
        QVERIFY(page());
        const QString suffix = language + (theme == int(ThemeMode::dark) ? "-dark" : "-light");
        // Has to come after page(), which sets the height to 1500; the picture is taken at 1100.
        m_app.resize(1280, 1100);
        m_app.savePng(QStringLiteral("desktop-settings-") + suffix + QStringLiteral(".png"));
        m_app.root->state().setTransferDiagnosticsEnabled(false);
        m_app.root->state().setThemeMode(ThemeMode::light);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated code is included below,
// after the full definition.
QTEST_MAIN(DesktopSettingsPageTest)
#include "tst_desktop_settings_page.moc"
