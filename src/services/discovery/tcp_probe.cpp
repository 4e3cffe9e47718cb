#include "services/discovery/tcp_probe.h"

#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

TcpProbe::TcpProbe(QByteArray hello, Limits limits)
    : m_hello(std::move(hello)),
      m_limits(limits),
      m_socket(new QTcpSocket(this)),
      m_deadline(new QTimer(this)),
      m_framer(limits.maxLineBytes, limits.maxLineBytes) {
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this]() { finish(std::nullopt); });
    connect(m_socket, &QTcpSocket::connected, this, &TcpProbe::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpProbe::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The far side closing after its answer is an ordinary end, not a failed probe.
        if (error == QAbstractSocket::RemoteHostClosedError) onClosed();
        else finish(std::nullopt);
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpProbe::onClosed);
}

QCoro::Task<std::optional<QByteArray>> TcpProbe::run(QHostAddress host, quint16 port, QByteArray hello, Limits limits) {
    // On the heap and deleted later: the probe's own socket handlers end the wait, and the
    // object must outlive them.
    auto* probe = new TcpProbe(std::move(hello), limits);
    probe->begin(host, port);
    if (!probe->m_done) {
        co_await qCoro(probe, &TcpProbe::finished);
    }
    std::optional<QByteArray> line = std::move(probe->m_line);
    probe->deleteLater();
    co_return line;
}

void TcpProbe::begin(const QHostAddress& host, quint16 port) {
    // Qt stops reading once this is full, so an endless answer costs no more than the cap.
    m_socket->setReadBufferSize(m_limits.maxLineBytes + 1);
    m_deadline->start(m_limits.connectMs);
    m_socket->connectToHost(host, port);
}

void TcpProbe::onConnected() {
    if (m_done) return;
    m_deadline->start(m_limits.answerMs);
    if (m_socket->write(m_hello) != m_hello.size()) finish(std::nullopt);
}

void TcpProbe::onReadyRead() {
    if (m_done) return;
    take(m_framer.feed(m_socket->readAll()));
}

void TcpProbe::onClosed() {
    if (m_done) return;
    onReadyRead();
    if (m_done) return;
    // The far side ended without a line break: what it sent is its last line.
    take(m_framer.finish());
    finish(std::nullopt);
}

void TcpProbe::take(const LinkLineFramer::Result& result) {
    if (!result.lines.isEmpty()) {
        // The framer bounds unfinished lines; one that arrived whole in a single read is checked here.
        const QByteArray& line = result.lines.first();
        return finish(line.size() <= m_limits.maxLineBytes ? std::optional<QByteArray>(line) : std::nullopt);
    }
    if (result.error) finish(std::nullopt);
}

void TcpProbe::finish(std::optional<QByteArray> line) {
    if (m_done) return;
    m_done = true;
    m_line = std::move(line);
    m_deadline->stop();
    m_socket->abort();
    emit finished();
}
