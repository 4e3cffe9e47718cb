/*
 * Checks how .tar.gz archives become folders, using archives built on the spot with libarchive and
 * zlib. The first tests drive TarGzExtractor directly and compare the resulting folder, flattened
 * into sorted text lines, with what is expected. The later ones run LegacyFolderArchives over a
 * fake message history, where unpacking, the message's new path and the removal of the archive
 * have to agree. One temporary folder serves the whole run, and init and cleanup reset the parts
 * that the tests share.
 */
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include "fake_file_message_store.h"
#include "state/files/legacy_folder_archives.h"
#include "state/files/managed_folders.h"
#include "state/files/tar_gz_extractor.h"
#include "support/test_files.h"

namespace {

// One entry of a test archive: a file with its text, a folder, or a symbolic link.
struct Entry {
    QByteArray name;
    QByteArray data;
    int type = AE_IFREG;
    QByteArray link;
};

// The tar stream of the entries (pax headers, so long and non-ASCII names travel as UTF-8).
QByteArray tarOf(const QList<Entry>& entries) {
    // The whole tar has to fit into these 8 MiB, headers and padding included, because the memory
    // writer does not grow its buffer.
    QByteArray buffer(8 * 1024 * 1024, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // Without this the end would be padded to a full tar record. The test that chops the two end
    // blocks relies on the stream stopping right after them.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        return {};
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.name.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        // Folders and links carry no data, so their size must be 0; the tar format takes the size
        // from the header to find the next entry.
        archive_entry_set_size(entry, e.type == AE_IFREG ? e.data.size() : 0);
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.link.constData());
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the end blocks and brings `used` to its final value, so the buffer can be cut
    // only afterwards.
    archive_write_close(a);
    archive_write_free(a);
    buffer.truncate(static_cast<qsizetype>(used));
    return buffer;
}

// QVERIFY and QCOMPARE return from this helper only; the calling test is marked as failed but runs
// on.
void writeGzip(const QString& path, const QByteArray& data) {
    gzFile file = gzopen(QFile::encodeName(path).constData(), "wb");
    QVERIFY(file);
    QCOMPARE(gzwrite(file, data.constData(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
    // gzclose writes out what zlib still buffers, so an error in the last part of the file shows
    // only here.
    QCOMPARE(gzclose(file), Z_OK);
}

void writeArchive(const QString& path, const QList<Entry>& entries) {
    writeGzip(path, tarOf(entries));
}

// Every file below `root` with its contents, as "path=contents" lines in sorted order.
QStringList tree(const QString& root) {
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        const QFileInfo info(path);
        // Asked before isDir, because isDir follows a link and would report a link to a folder as
        // a folder.
        if (info.isSymLink()) {
            lines << relative + QStringLiteral(" -> link");
        } else if (info.isDir()) {
            lines << relative + QStringLiteral("/");
        } else {
            lines << relative + QLatin1Char('=') + QString::fromUtf8(readText(path));
        }
    }
    lines.sort();
    return lines;
}

// Keeps the first `keep` bytes of a file.
void truncateFile(const QString& path, qint64 keep) {
    QFile file(path);
    QVERIFY(file.resize(keep));
}

// A large file of digits whose gzip stream is long enough to cut in its middle.
QByteArray noise(int bytes) {
    QByteArray data;
    data.reserve(bytes);
    quint32 state = 12345;
    while (data.size() < bytes) {
        state = state * 1103515245u + 12345u;
        // Takes the upper half of the state, because the low bits of such a generator repeat after
        // short periods.
        data.append(static_cast<char>('a' + (state >> 16) % 26));
    }
    return data;
}

} // namespace

class TestArchives final : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row. Only the folder for the archive is created; the target is left
    // missing, so a test that needs it beforehand makes it itself.
    void init() {
        QVERIFY(m_dir.isValid());
        m_archive = m_dir.filePath(QStringLiteral("in/archive.tar.gz"));
        QDir().mkpath(m_dir.filePath(QStringLiteral("in")));
        m_target = m_dir.filePath(QStringLiteral("out/folder"));
    }
    // Clears the unpacked files and the archive so that the next row starts empty. Folders that a
    // test makes elsewhere in m_dir are not touched here.
    void cleanup() {
        QDir(m_dir.filePath(QStringLiteral("out"))).removeRecursively();
        QFile::remove(m_archive);
    }

    void unpacksEntries_data() {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("top folder stripped") << QList<Entry>{{"top/a.txt", "A"}, {"top/sub/b.txt", "B"}}
                                             << QStringList{"a.txt=A", "sub/", "sub/b.txt=B"};
        QTest::newRow("dot parts dropped")
            << QList<Entry>{{"./top/a.txt", "A"}, {"top/", {}, AE_IFDIR}} << QStringList{"a.txt=A"};
        // On this side a backslash is an ordinary character, so "..\x.txt" is one name and not a
        // climb. It becomes ".._x.txt", and "C:" becomes "C_".
        QTest::newRow("backslash and colon made safe") << QList<Entry>{{"top/..\\x.txt", "X"}, {"top/C:/y.txt", "Y"}}
                                                       << QStringList{".._x.txt=X", "C_/", "C_/y.txt=Y"};
        QTest::newRow("empty folder not created")
            << QList<Entry>{{"top/empty/", {}, AE_IFDIR}, {"top/a.txt", "A"}} << QStringList{"a.txt=A"};
        QTest::newRow("empty file created") << QList<Entry>{{"top/zero.bin", ""}} << QStringList{"zero.bin="};
        QTest::newRow("only top-level files kept as they are")
            << QList<Entry>{{"a.txt", "A"}, {"b.txt", "B"}} << QStringList{"a.txt=A", "b.txt=B"};
        QTest::newRow("different top folders kept") << QList<Entry>{{"one/a.txt", "A"}, {"two/b.txt", "B"}}
                                                    << QStringList{"one/", "one/a.txt=A", "two/", "two/b.txt=B"};
        // The top folder is stripped only when everything lies under it. Here "readme" lies beside
        // it, so "top/" stays.
        QTest::newRow("a file beside the top folder keeps it")
            << QList<Entry>{{"top/a.txt", "A"}, {"readme", "R"}} << QStringList{"readme=R", "top/", "top/a.txt=A"};
        // Only one level is stripped: "top/top/a.txt" becomes "top/a.txt", not "a.txt".
        QTest::newRow("child named like its top folder")
            << QList<Entry>{{"top/top/a.txt", "A"}} << QStringList{"top/", "top/a.txt=A"};
        QTest::newRow("chinese names") << QList<Entry>{{"照片/假期/海边.txt", "sea"}, {"照片/说明.txt", "note"}}
                                       << QStringList{"假期/", "假期/海边.txt=sea", "说明.txt=note"};
        QTest::newRow("links skipped") << QList<Entry>{{"top/a.txt", "A"}, {"top/passwd", {}, AE_IFLNK, "/etc/passwd"}}
                                       << QStringList{"a.txt=A"};
    }
    void unpacksEntries() {
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, expected);
        writeArchive(m_archive, entries);
        QVERIFY(TarGzExtractor::extract(m_archive, m_target));
        QCOMPARE(tree(m_target), expected);
    }

    // Some tar files simply stop after their last entry. When the entries themselves are complete,
    // this must not be taken for a truncated archive.
    void archiveWithoutEndBlocksCountsAsUnpacked() {
        QByteArray tar = tarOf({{"top/a.txt", "A"}, {"top/b.txt", "B"}});
        QVERIFY(tar.endsWith(QByteArray(1024, '\0')));
        tar.chop(1024); // the two end blocks
        writeGzip(m_archive, tar);
        QVERIFY(TarGzExtractor::extract(m_archive, m_target));
        QCOMPARE(tree(m_target), (QStringList{"a.txt=A", "b.txt=B"}));
    }

    void refusesArchive_data() {
        QTest::addColumn<QList<Entry>>("entries");
        // This and the next column are qint64, and QTest wants the exact column type, hence the LL
        // on the numbers in the rows.
        QTest::addColumn<qint64>("cutTo");    // bytes of the archive kept, -1: all
        QTest::addColumn<qint64>("maxBytes"); // unpacked total allowed, -1: free space
        const QList<Entry> big{{"top/first.txt", "1"}, {"top/big.txt", noise(2 * 1024 * 1024)}};
        QTest::newRow("climbing entry") << QList<Entry>{{"top/a.txt", "A"}, {"../evil.txt", "E"}} << -1LL << -1LL;
        QTest::newRow("climbing inside") << QList<Entry>{{"top/../../evil.txt", "E"}} << -1LL << -1LL;
        // 600 KiB lies within the compressed data of big.txt, so first.txt can be read whole
        // before the stream breaks off.
        QTest::newRow("last entry cut short") << big << 600LL * 1024 << -1LL;
        // The cap of 1048576 bytes is half the unpacked size of big.txt alone. Nothing is cut, so
        // the cap has to be what stops it.
        QTest::newRow("above the space cap") << big << -1LL << 1024LL * 1024;
    }
    void refusesArchive() {
        QFETCH(QList<Entry>, entries);
        QFETCH(qint64, cutTo);
        QFETCH(qint64, maxBytes);
        writeArchive(m_archive, entries);
        if (cutTo >= 0)
            truncateFile(m_archive, cutTo);
        // Read after the cut, so the comparison below shows that a failed unpack leaves the
        // archive as it was.
        const QByteArray before = readText(m_archive);
        QVERIFY(!TarGzExtractor::extract(m_archive, m_target, maxBytes));
        QCOMPARE(readText(m_archive), before);
        // Seen from out/folder, "../evil.txt" lands in out/. If "top" were stripped from
        // "top/../../evil.txt", the file would land one level higher, so both places are checked.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("out/evil.txt"))));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("evil.txt"))));
    }

    void refusesWhatIsNotGzipTar_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("plain text") << QByteArray("not an archive at all");
        QTest::newRow("gzip of text") << QByteArray::fromHex(
            "1f8b0800000000000003cb48cdc9c95728cf2fca49010085114a0d0b000000");
        QTest::newRow("empty file") << QByteArray();
    }
    // Writes the bytes as they are, not through writeGzip, so that the input can fail at the gzip
    // layer as well as at the tar layer.
    void refusesWhatIsNotGzipTar() {
        QFETCH(QByteArray, contents);
        writeText(m_archive, contents);
        QVERIFY(!TarGzExtractor::extract(m_archive, m_target));
    }

    void writesNothingThroughALinkInTheTarget() {
        // A link planted where a folder of the archive goes is not followed.
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        QDir().mkpath(m_target);
        // With "top" stripped, "top/sub/x.txt" goes to "sub/x.txt" in the target, so following
        // this link would put x.txt into the outside folder.
        QVERIFY(QFile::link(outside, QDir(m_target).filePath(QStringLiteral("sub"))));
        writeArchive(m_archive, {{"top/sub/x.txt", "X"}, {"top/y.txt", "Y"}});
        QVERIFY(!TarGzExtractor::extract(m_archive, m_target));
        QVERIFY(QDir(outside).isEmpty());
    }

    // The whole step: the folder is named after the message, the message then points at it, and
    // only a received archive goes, only after a complete unpack.
    void folderMessage_data() {
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("archiveKept");
        QTest::newRow("received, unpacked") << TransferDirection::incoming << true << false;
        QTest::newRow("sent, unpacked") << TransferDirection::outgoing << true << true;
        QTest::newRow("received, damaged") << TransferDirection::incoming << false << true;
    }
    void folderMessage() {
        QFETCH(TransferDirection, direction);
        QFETCH(bool, complete);
        QFETCH(bool, archiveKept);
        const QString receive = m_dir.filePath(QStringLiteral("out"));
        // The wanted name is already taken, so a successful unpack has to end in "Holiday (1)",
        // and a damaged archive must not leave that folder behind.
        QDir().mkpath(receive + QStringLiteral("/Holiday"));
        writeArchive(m_archive, {{"Holiday/a.txt", "A"}, {"Holiday/b.txt", noise(256 * 1024)}});
        if (!complete)
            truncateFile(m_archive, 2000);

        FakeFileMessageStore store;
        TransferMessage message = fileMessage(QStringLiteral("m1"), TransferKind::folderZip, direction,
                                              TransferStatus::received, m_archive, QStringLiteral("Holiday.tar.gz"));
        // Set so that the test can see it cleared once the message points at the folder.
        message.payloadBase64 = QStringLiteral("AAAA");
        store.messages = {message};
        ManagedFolders managed;
        managed.setRoots(QStringLiteral("receive"), {receive, m_dir.filePath(QStringLiteral("in"))});
        int storageChanges = 0;
        // The helper keeps pointers to store and managed, and its callbacks refer to locals. These
        // are declared before it and so outlive it.
        LegacyFolderArchives archives({.messages = &store,
                                       .managed = &managed,
                                       .destination = [&]() { return receive; },
                                       .fallbackFolderName = []() { return QStringLiteral("Folder"); },
                                       .storageChanged = [&]() { ++storageChanges; }});
        const auto folder = QCoro::waitFor(archives.extractFolderArchive(message, m_archive));

        QCOMPARE(QFileInfo::exists(m_archive), archiveKept);
        if (!complete) {
            QCOMPARE(folder, std::nullopt);
            // After a failure the whole stored message has to be unchanged, its path and payload
            // included.
            QCOMPARE(store.messages.first(), message);
            QVERIFY(!QFileInfo::exists(receive + QStringLiteral("/Holiday (1)")));
            QCOMPARE(storageChanges, 0);
            return;
        }
        QCOMPARE(folder, std::optional<QString>(receive + QStringLiteral("/Holiday (1)")));
        QCOMPARE(tree(*folder).first(), QStringLiteral("a.txt=A"));
        QCOMPARE(store.messages.first().localPath, folder);
        QCOMPARE(store.messages.first().payloadBase64, std::nullopt);
        QCOMPARE(storageChanges, 1);
    }

    // A folder name that fits is taken twice: the counted one is cut to fit, the first kept.
    void aLongFolderNameTakenTwiceStillFits_data() {
        QTest::addColumn<QString>("name");
        // The suffix " (1)" takes 4 of the 255 bytes a name may have, which leaves 251. With
        // 3-byte characters that is at most 83 whole ones, 249 bytes. The 4-byte characters are
        // two QString units each, so a cut by units could split one.
        QTest::newRow("255 bytes of ASCII") << nameOfBytes(255, QStringLiteral("a"));
        QTest::newRow("254 bytes of 3-byte characters") << nameOfBytes(254, QStringLiteral("日"));
        QTest::newRow("253 bytes of 4-byte characters") << nameOfBytes(253, QStringLiteral("😀"));
    }
    void aLongFolderNameTakenTwiceStillFits() {
        QFETCH(QString, name);
        const QString parent = m_dir.filePath(QStringLiteral("names"));
        QVERIFY(QDir().mkpath(parent + QLatin1Char('/') + name));
        const QString second = LegacyFolderArchives::uniqueDirectory(parent, name);
        QVERIFY(!second.isEmpty());
        QVERIFY2(isWholeNameWithin255(QFileInfo(second).fileName()), qPrintable(second));
        QVERIFY(QFileInfo(second).fileName().endsWith(QStringLiteral(" (1)")));
        // mkdir fails if the folder exists or the name is too long, so this shows that
        // uniqueDirectory only picks a name and that the file system accepts it.
        QVERIFY(QDir().mkdir(second));
        QVERIFY(QDir().rmdir(second));
        // This folder lies outside the one that cleanup removes, so the test clears it itself.
        QVERIFY(QDir(parent).removeRecursively());
    }

    void folderNames_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("folder");
        QTest::newRow("archive ending") << "Holiday.tar.gz"
                                        << "Holiday";
        QTest::newRow("upper-case ending kept") << "Holiday.TAR.GZ"
                                                << "Holiday.TAR.GZ";
        QTest::newRow("separators") << "a/b\\c:d.tar.gz"
                                    << "a_b_c_d";
        QTest::newRow("blank") << "  .tar.gz"
                               << "ParlioFolder";
        // Without ".tar.gz" the name would be "..", the parent folder, so the fallback name is
        // used, as it is for a blank name.
        QTest::newRow("dot-dot") << "...tar.gz"
                                 << "ParlioFolder";
    }
    void folderNames() {
        QFETCH(QString, fileName);
        QFETCH(QString, folder);
        QCOMPARE(LegacyFolderArchives::folderNameFor(fileName), folder);
    }

private:
    QTemporaryDir m_dir;
    QString m_archive;
    QString m_target;
};

QTEST_GUILESS_MAIN(TestArchives)
#include "tst_archives.moc"
