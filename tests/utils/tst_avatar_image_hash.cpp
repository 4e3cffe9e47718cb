/*
 * Checks avatarImageHash against fixed text and hash pairs: blanks around the text do not count,
 * and text with nothing else in it gives an empty hash.
 */
#include <QtTest>

#include "utils/avatar_image_hash.h"

class AvatarImageHashTest final : public QObject {
    Q_OBJECT

private slots:
    void vectors_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hash");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blanks only") << QStringLiteral(" \t\r\n ") << QString();
        QTest::newRow("abc") << QStringLiteral("abc") << QStringLiteral("1a47e90b");
        QTest::newRow("abc with blanks") << QStringLiteral("  abc\n") << QStringLiteral("1a47e90b");
        // This is 32-bit FNV-1a: 0x811c9dc5 xor 0x61 is 0x811c9da4, and times 0x01000193, kept to
        // 32 bits, that gives 0xe40c292c.
        QTest::newRow("single letter") << QStringLiteral("a") << QStringLiteral("e40c292c");
        QTest::newRow("foobar") << QStringLiteral("foobar") << QStringLiteral("bf9cf968");
        // The hash is padded to eight hex digits; unpadded it would read "47c01d".
        QTest::newRow("leading zeros kept") << QStringLiteral("abE") << QStringLiteral("0047c01d");
        QTest::newRow("base64 text") << QStringLiteral("iVBORw0KGgo=") << QStringLiteral("8a0ca939");
        // Whole 16-bit units, not UTF-8 bytes; a surrogate pair is two steps.
        QTest::newRow("non-latin units") << QStringLiteral("\u00e9\u20ac") << QStringLiteral("fdca1138");
        QTest::newRow("surrogate pair") << QString::fromUtf8("\xf0\x9f\x98\x80") << QStringLiteral("cb31c4b8");
    }

    void vectors() {
        QFETCH(QString, text);
        QFETCH(QString, hash);
        QCOMPARE(avatarImageHash(text), hash);
    }
};

QTEST_GUILESS_MAIN(AvatarImageHashTest)
#include "tst_avatar_image_hash.moc"
