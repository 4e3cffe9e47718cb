/*
 * Checks that ManagedFolders accepts and deletes only what really lies below its registered roots.
 * Before each test a small tree is built with a managed folder, a folder outside it and three
 * links leading from one to the other. The tests then probe contains() with tricky paths, delete
 * through removePath() while watching a file outside, and replace the roots of one owner without
 * touching another's.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "state/files/managed_folders.h"

namespace {
// Returns void because QVERIFY leaves the function with a plain return when it fails.
void writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}
} // namespace

class TestManagedFolders final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_outside;
    ManagedFolders m_folders;

private slots:
    // Runs before each test and each data row, so a test may delete parts of the tree freely.
    void init() {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("receive"));
        m_outside = m_dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(m_root);
        writeFile(m_outside + QStringLiteral("/keep.txt"));
        writeFile(m_root + QStringLiteral("/a.txt"));
        writeFile(m_root + QStringLiteral("/tree/b/c.txt"));
        QVERIFY(QFile::link(m_outside, m_root + QStringLiteral("/to-outside")));
        QVERIFY(QFile::link(m_outside + QStringLiteral("/keep.txt"), m_root + QStringLiteral("/file-link")));
        QVERIFY(QFile::link(m_outside, m_root + QStringLiteral("/tree/inner-link")));
        // A new object drops roots that an earlier test registered under another owner.
        m_folders = ManagedFolders();
        m_folders.setRoots(QStringLiteral("receive"), {m_root});
    }

    // m_dir lives as long as the test object and is shared by all tests. The folder is removed
    // here, and the mkpath calls in init() create it again at the same path.
    void cleanup() { QDir(m_dir.path()).removeRecursively(); }

    void contains_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("allowLinkLeaf");
        QTest::addColumn<bool>("expected");
        QTest::newRow("file inside") << "receive/a.txt" << false << true;
        QTest::newRow("missing file inside") << "receive/new.txt" << false << true;
        QTest::newRow("nested") << "receive/tree/b/c.txt" << false << true;
        QTest::newRow("root itself") << "receive" << false << false;
        QTest::newRow("root with slash") << "receive/" << false << false;
        QTest::newRow("climbs out") << "receive/../outside/keep.txt" << false << false;
        // A plain comparison of the leading text would accept this path; the match has to end at a
        // folder boundary.
        QTest::newRow("sibling with root's prefix") << "receive-other/a.txt" << false << false;
        // The text of the path stays below the root, but a folder on the way is a link, so the
        // real file lies outside.
        QTest::newRow("through a folder link") << "receive/to-outside/keep.txt" << false << false;
        QTest::newRow("link leaf refused") << "receive/file-link" << false << false;
        // With allowLinkLeaf the last part of the path may itself be a link, as when the link and
        // not its target is meant.
        QTest::newRow("link leaf allowed") << "receive/file-link" << true << true;
        QTest::newRow("outside") << "outside/keep.txt" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }

    void contains() {
        QFETCH(QString, relative);
        QFETCH(bool, allowLinkLeaf);
        QFETCH(bool, expected);
        // Joined by hand so that ".." and a trailing slash reach contains() unchanged. The empty
        // row needs a truly empty path and not the temporary folder.
        const QString path = relative.isEmpty() ? QString() : m_dir.path() + QLatin1Char('/') + relative;
        QCOMPARE(m_folders.contains(path, allowLinkLeaf), expected);
    }

    void removeNeverLeavesTheRoots() {
        const QString keep = m_outside + QStringLiteral("/keep.txt");
        // A link is removed as a link; what it points to stays.
        QVERIFY(m_folders.removePath(m_root + QStringLiteral("/file-link")));
        QVERIFY(!QFileInfo(m_root + QStringLiteral("/file-link")).isSymLink());
        QVERIFY(QFile::exists(keep));
        QVERIFY(m_folders.removePath(m_root + QStringLiteral("/to-outside")));
        QVERIFY(QFile::exists(keep));
        // A tree with a link inside: the tree goes, the link's target stays.
        QVERIFY(m_folders.removePath(m_root + QStringLiteral("/tree")));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/tree")));
        QVERIFY(QFile::exists(keep));
        // Refused: the root itself, a path outside, a climb out.
        QVERIFY(!m_folders.removePath(m_root));
        QVERIFY(QFileInfo(m_root).isDir());
        QVERIFY(!m_folders.removePath(keep));
        // The text begins with the root, so the ".." has to be resolved before the path is judged.
        QVERIFY(!m_folders.removePath(m_root + QStringLiteral("/../outside/keep.txt")));
        QVERIFY(QFile::exists(keep));
        QVERIFY(m_folders.removePath(m_root + QStringLiteral("/a.txt")));
        QVERIFY(!QFile::exists(m_root + QStringLiteral("/a.txt")));
    }

    void ownersReplaceOnlyTheirOwnRoots() {
        m_folders.setRoots(QStringLiteral("import"), {m_outside});
        QVERIFY(m_folders.contains(m_outside + QStringLiteral("/keep.txt")));
        // An empty list removes the owner's roots, while those of "receive" stay in force.
        m_folders.setRoots(QStringLiteral("import"), {});
        QVERIFY(!m_folders.contains(m_outside + QStringLiteral("/keep.txt")));
        QVERIFY(m_folders.contains(m_root + QStringLiteral("/a.txt")));
        // The file system root is never a managed folder.
        m_folders.setRoots(QStringLiteral("import"), {QStringLiteral("/")});
        QVERIFY(!m_folders.contains(m_outside + QStringLiteral("/keep.txt")));
    }
};

QTEST_GUILESS_MAIN(TestManagedFolders)
#include "tst_managed_folders.moc"
