#pragma once

#include <optional>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <qcoro/qcorotask.h>

#include "services/link/link_line_framer.h"

class QTcpSocket;
class QTimer;

// One probe of the sweep: connect within a limit, say the hello, and take the first line of the
// answer within a second limit. Every failure (refused, unreachable, timed out, silent, too long)
// gives no line; the connection is always torn down.
class TcpProbe final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcpProbe)

public:
    struct Limits {
        int connectMs = 180;
        int answerMs = 900;
        // A hello with a 96 x 96 picture is well under this; anything longer is not a hello.
        qint64 maxLineBytes = 256 * 1024;
    };

    // The first answer line without its terminator (the last bytes before the far side closed
    // count as a line), or absent; a line that is not UTF-8 or too long gives nothing.
    static QCoro::Task<std::optional<QByteArray>> run(QHostAddress host, quint16 port, QByteArray hello,
                                                       Limits limits);

signals:
    void finished();

private:
    TcpProbe(QByteArray hello, Limits limits);
    void begin(const QHostAddress& host, quint16 port);
    void onConnected();
    void onReadyRead();
    void onClosed();
    void finish(std::optional<QByteArray> line);
    void take(const LinkLineFramer::Result& result);

    QByteArray m_hello;
    Limits m_limits;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_deadline = nullptr;
    LinkLineFramer m_framer;
    bool m_done = false;
    std::optional<QByteArray> m_line;
};
