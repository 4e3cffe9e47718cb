#include "services/tcp_probe.h"

#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorosignal.h>

TcpProbe::TcpProbe(QByteArray hello, Limits limits)
    : m_hello(std::move(hello)), m_limits(limits), m_socket(new QTcpSocket(this)), m_deadline(new QTimer(this)) {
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
    m_connected = true;
    m_deadline->start(m_limits.answerMs);
    if (m_socket->write(m_hello) != m_hello.size()) finish(std::nullopt);
}

void TcpProbe::onReadyRead() {
    if (m_done) return;
    if (m_socket->canReadLine()) {
        QByteArray line = m_socket->readLine(m_limits.maxLineBytes + 2);
        if (!line.endsWith('\n')) return finish(std::nullopt); // longer than the cap
        line.chop(1);
        return finish(std::move(line));
    }
    if (m_socket->bytesAvailable() > m_limits.maxLineBytes) finish(std::nullopt);
}

void TcpProbe::onClosed() {
    if (m_done) return;
    onReadyRead();
    if (m_done) return;
    // The far side ended without a line break: what it sent is its last line.
    const QByteArray rest = m_socket->readAll();
    finish(rest.isEmpty() ? std::nullopt : std::optional<QByteArray>(rest));
}

void TcpProbe::finish(std::optional<QByteArray> line) {
    if (m_done) return;
    m_done = true;
    m_line = std::move(line);
    m_deadline->stop();
    m_socket->abort();
    emit finished();
}
