#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Splits the byte stream of one link into lines, with no socket involved. A line ends at "\n",
// "\r\n" (also when the two bytes arrive in different reads) or a lone "\r"; the terminator is not
// part of the line. The stream must be strict UTF-8 throughout, sequences may be split across
// reads. An unfinished line is bounded; a stream that breaks a rule gets an error and the framer
// takes nothing more, so the caller closes the link.
class LinkLineFramer final {
public:
    // Before the hello a peer has proved nothing: a hello with a large avatar picture stays far below.
    static constexpr qsizetype kMaxLineBeforeHello = qsizetype{1} << 20;
    // After it, a "message" with several inline files of up to 1 MiB each (as base64) must still fit.
    static constexpr qsizetype kMaxLineAfterHello = qsizetype{128} << 20;

    enum class Error { invalidUtf8, lineTooLong };

    struct Result {
        QList<QByteArray> lines; // complete lines, in stream order (valid UTF-8, no terminator)
        std::optional<Error> error; // lines before the fault are still given
    };

    explicit LinkLineFramer(qsizetype maxLineBeforeHello = kMaxLineBeforeHello,
                            qsizetype maxLineAfterHello = kMaxLineAfterHello);

    // Takes the next bytes of the stream. The unfinished line left at the end is checked against
    // the bound in force; when this read also gave complete lines (one may be the hello), the
    // check waits for the next call so the caller can first report the hello.
    Result feed(const char* data, qsizetype size);
    Result feed(QByteArrayView bytes) { return feed(bytes.data(), bytes.size()); }
    // End of stream: gives the open last line, if any. Nothing is taken afterwards.
    Result finish();

    // The bound of an unfinished line switches to the larger one once the peer's hello is read.
    void setHelloSeen(bool seen) { m_helloSeen = seen; }
    bool helloSeen() const { return m_helloSeen; }
    bool failed() const { return m_error.has_value(); }
    qsizetype bufferedBytes() const { return m_line.size(); }

    static QString errorText(Error error);

private:
    qsizetype bound() const { return m_helloSeen ? m_maxAfterHello : m_maxBeforeHello; }
    Result fail(Result result, Error error);

    qsizetype m_maxBeforeHello;
    qsizetype m_maxAfterHello;
    QByteArray m_line;
    bool m_helloSeen = false;
    bool m_skipLineFeed = false; // the previous byte was "\r"
    bool m_finished = false;
    int m_continuationBytes = 0; // still expected for the current UTF-8 sequence
    unsigned char m_continuationLow = 0x80;
    unsigned char m_continuationHigh = 0xBF;
    std::optional<Error> m_error;
};
