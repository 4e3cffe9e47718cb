/*
 * Creates the app root through createAppRoot() with fake LAN services and checks what it makes,
 * starts and disposes of, and which language Qt's own texts are in. The services factory is
 * installed once for the whole run, but the fakes are new for each test, so init() has to run
 * before a root is created. The lifetime tests read the call log of those fakes.
 */
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_entry.h"
#include "app/nimbra_app.h"
#include "engine/binary_messenger.h"
#include "state/app_state.h"
#include "support/fake_lan_services.h"

class NimbraAppTest final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_appData;
    std::unique_ptr<FakeLanServices> m_fakes;

private slots:
    void initTestCase() {
        QVERIFY(m_appData.isValid());
        // Set before a root exists, because creating one already writes the identity file below
        // this folder.
        qputenv("APPDATA", m_appData.path().toUtf8());
        // The lambda reads m_fakes when it is called; at this point the pointer is still null.
        NimbraApp::setServicesFactory([this]() { return m_fakes->services(); });
    }
    void init() { m_fakes = std::make_unique<FakeLanServices>(); }

    void rootViewStartsTheStateAfterItsFirstFrameAndReleasesIt() {
        InProcessMessenger messenger;
        auto* root = static_cast<NimbraApp*>(createAppRoot(messenger.appSide(), {}));
        QCOMPARE(m_fakes->log.calls, QStringList({"web.make", "link.make", "discovery.make"}));
        QVERIFY(QFileInfo::exists(m_appData.filePath(QStringLiteral("Parlio/identity.json"))));
        // The default profile is named by the device label the entry point set up.
        QVERIFY(root->state().profile().name.startsWith(QStringLiteral("Windows-")));
        QVERIFY(!m_fakes->log.calls.contains(QStringLiteral("link.start")));

        root->show();
        QTRY_VERIFY_WITH_TIMEOUT(m_fakes->log.calls.contains(QStringLiteral("discovery.start")), 5000);
        // The timers follow once the history is in; the services do not wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(root->state().autoConnectTimerRunning(), 5000);

        delete root;
        // Calls made while the app ran come first, so only the end is compared: of 10 entries,
        // mid(7) keeps the last three.
        const QStringList tail = m_fakes->log.calls.mid(m_fakes->log.calls.size() - 3);
        QCOMPARE(tail, QStringList({"web.dispose", "discovery.dispose", "link.dispose"}));
    }

    // The toolkit's own texts (the file pickers') follow the interface language where Qt has a
    // translation; elsewhere they stay English.
    void toolkitTextsFollowTheLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("translated");
        for (const char* code : {"de", "zh-Hans", "ru", "pt", "fr", "es", "ja", "ko"})
            QTest::newRow(code) << code << true;
        QTest::newRow("hi") << "hi" << false;
        QTest::newRow("en") << "en" << false;
    }
    void toolkitTextsFollowTheLanguage() {
        QFETCH(QString, language);
        QFETCH(bool, translated);
        if (!QFileInfo::exists(QStringLiteral("/usr/share/qt6/translations/qtbase_de.qm")))
            QSKIP("needs Qt's translations (qt6-translations-l10n)");
        InProcessMessenger messenger;
        std::unique_ptr<NimbraApp> root(createAppRoot(messenger.appSide(), {}));
        QVERIFY(root);
        const QString english = QStringLiteral("&Open");
        root->state().setLanguage(language);
        // Without a translation translate() returns its source text, so a difference from it means
        // that one is in use. The rows that expect false can pass at the first look.
        QTRY_COMPARE(QCoreApplication::translate("QFileDialog", "&Open") != english, translated);
        root->state().setLanguage(QStringLiteral("en"));
        QTRY_COMPARE(QCoreApplication::translate("QFileDialog", "&Open"), english);
        root.reset();
        QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), english);
    }

    void rootViewGoneBeforeItsFirstFrameStartsNothing() {
        InProcessMessenger messenger;
        delete createAppRoot(messenger.appSide(), {});
        // Gives work queued by the short-lived root a chance to run, so that a late start would
        // appear in the log.
        QTest::qWait(50);
        QVERIFY(!m_fakes->log.calls.contains(QStringLiteral("link.start")));
        QVERIFY(m_fakes->log.calls.contains(QStringLiteral("link.dispose")));
    }
};

QTEST_MAIN(NimbraAppTest)
#include "tst_nimbra_app.moc"
