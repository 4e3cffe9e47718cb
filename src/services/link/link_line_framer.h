#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// Splits the byte stream of one link into lines, with no socket involved. A line ends at "\n",
// "\r\n" (also when the two bytes arrive in different reads) or a lone "\r"; the terminator is not
// part of the line. The stream must be strict UTF-8 throughout, sequences may be split across
// reads. Every line, finished or not, is bounded whatever the read sizes: before the hello by the
// small bound, after it by the large one only for a "message" line and by a far smaller one for
// every other type. A stream that breaks a rule gets an error and the framer takes nothing more,
// so the caller closes the link.
class LinkLineFramer final {
public:
    // Before the hello a peer has proved nothing: a hello with a large avatar picture stays far below.
    static constexpr qsizetype kMaxLineBeforeHello = qsizetype{1} << 20;
    // After it, the largest "message" a sender makes: an image group of 16 MiB of inline images (as
    // base64, its first image twice) or a text of tens of megabytes.
    static constexpr qsizetype kMaxLineAfterHello = qsizetype{32} << 20;
    // Every other type after the hello: a "fileChunk" of a 1 MiB chunk is under 1.5 MB, control
    // packets are a few hundred bytes.
    static constexpr qsizetype kMaxOtherLineAfterHello = qsizetype{2} << 20;

    // A line this long that may still grow into a large buffer (a "message") moves once into pages
    // of its own: moving a few megabytes at once into fresh pages holds a loaded machine for long.
    static constexpr qsizetype kOwnPagesFrom = qsizetype{1} << 20;

    enum class Error { invalidUtf8, lineTooLong };

    struct Result {
        QList<QByteArray> lines;    // complete lines, in stream order (valid UTF-8, no terminator)
        std::optional<Error> error; // lines before the fault are still given
    };

    explicit LinkLineFramer(qsizetype maxLineBeforeHello = kMaxLineBeforeHello,
                            qsizetype maxLineAfterHello = kMaxLineAfterHello,
                            qsizetype maxOtherLineAfterHello = kMaxOtherLineAfterHello);

    // Takes the next bytes of the stream. Each complete line is checked against the bound in force
    // when the call began. The unfinished line left at the end is checked too; when this read also
    // gave complete lines (one may be the hello), that check waits for the next call so the caller
    // can first report the hello.
    Result feed(const char* data, qsizetype size);
    Result feed(QByteArrayView bytes) { return feed(bytes.data(), bytes.size()); }
    // End of stream: gives the open last line, if any. Nothing is taken afterwards.
    Result finish();

    // The bound of an unfinished line switches to the larger one once the peer's hello is read.
    void setHelloSeen(bool seen) { m_helloSeen = seen; }
    bool helloSeen() const { return m_helloSeen; }
    bool failed() const { return m_error.has_value(); }
    qsizetype bufferedBytes() const { return m_line.size(); }
    // What the unfinished line holds in memory: its buffer's capacity, or for a line with pages of its
    // own the large pages written so far (the rest of its reservation is never touched).
    qsizetype heldBytes() const;
    // The unfinished line opens a "message" and holds at least `bytes` already.
    bool openMessageOf(qsizetype bytes) const;
    // Bytes of unfinished lines moved to a larger buffer as they grew, over every line so far.
    qsizetype movedBytes() const { return m_movedBytes; }
    // Gives up the unfinished line and takes nothing more (the link is ending).
    void discardOpenLine();
    // The unfinished line so far (valid until the next call).
    QByteArrayView openLine() const { return m_line; }

    static QString errorText(Error error);
    // True when the line (or its start) opens a "message" packet, the one type allowed the large bound.
    static bool startsMessage(QByteArrayView line);

private:
    // The bound of a line of `size` bytes whose bytes so far are `head` then `tail`.
    bool overBound(qsizetype size, QByteArrayView head, QByteArrayView tail) const;
    // True when the line whose bytes so far are `head` then `tail` opens a "message" packet.
    static bool opensMessage(QByteArrayView head, QByteArrayView tail);
    // The most the line whose bytes so far are `head` then `tail` may become.
    qsizetype lineBound(QByteArrayView head, QByteArrayView tail) const;
    Result fail(Result result, Error error);
    void appendToLine(QByteArrayView tail);

    qsizetype m_maxBeforeHello;
    qsizetype m_maxAfterHello;
    qsizetype m_maxOtherAfterHello;
    QByteArray m_line;
    qsizetype m_lastLineBytes = 0; // the size of the last complete line
    qsizetype m_movedBytes = 0;
    bool m_helloSeen = false;
    bool m_skipLineFeed = false; // the previous byte was "\r"
    bool m_finished = false;
    int m_continuationBytes = 0; // still expected for the current UTF-8 sequence
    unsigned char m_continuationLow = 0x80;
    unsigned char m_continuationHigh = 0xBF;
    std::optional<Error> m_error;
};
