#pragma once

#include <QtTest>

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include "services/web_transfer/web_transfer_session_service.h"

// What one curl run saw.
struct CurlResult {
    int exitCode = -1;
    int status = 0;
    QByteArray headers;
    QByteArray body;

    // The last value of a header (names compared without case), empty when absent.
    QByteArray header(const QByteArray& name) const {
        QByteArray value;
        for (const QByteArray& line : headers.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) value = line.mid(colon + 1).trimmed();
        }
        return value;
    }
    bool hasHeader(const QByteArray& name) const {
        return headers.toLower().contains("\n" + name.toLower() + ":");
    }
};

// Runs curl against the server of this process while the event loop keeps serving it.
// With `outputPath` the body goes to that file and is not read back.
inline CurlResult runCurl(const QStringList& arguments, const QString& outputPath = {}, int timeoutMs = 120000) {
    QTemporaryDir dir;
    const QString headerPath = dir.filePath(QStringLiteral("headers"));
    const QString bodyPath = outputPath.isEmpty() ? dir.filePath(QStringLiteral("body")) : outputPath;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        environment.remove(QString::fromLatin1(proxy));
    }
    process.setProcessEnvironment(environment);
    QStringList all = {QStringLiteral("-sS"), QStringLiteral("-g"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                       QStringLiteral("-D"), headerPath, QStringLiteral("-o"), bodyPath,
                       QStringLiteral("-w"), QStringLiteral("%{http_code}")};
    all += arguments;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral("curl"), all);
    CurlResult result;
    if (!process.waitForStarted(10000)) return result;
    if (finished.isEmpty() && !finished.wait(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.readAllStandardOutput().trimmed().toInt();
    QFile headers(headerPath);
    if (headers.open(QIODevice::ReadOnly)) result.headers = "\n" + headers.readAll();
    QFile body(bodyPath);
    if (outputPath.isEmpty() && body.open(QIODevice::ReadOnly)) result.body = body.readAll();
    return result;
}

// A file of `bytes` pseudo-random bytes written in chunks; returns its SHA-256.
inline QByteArray writePatternFile(const QString& path, qint64 bytes, quint32 seed = 7) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    quint32 state = seed;
    for (qint64 left = bytes; left > 0;) {
        for (qsizetype i = 0; i + 4 <= chunk.size(); i += 4) {
            state = state * 1664525u + 1013904223u;
            memcpy(chunk.data() + i, &state, 4);
        }
        const qint64 n = std::min<qint64>(left, chunk.size());
        file.write(chunk.constData(), n);
        hash.addData(QByteArrayView(chunk.constData(), n));
        left -= n;
    }
    return hash.result();
}

inline QByteArray fileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline qint64 procStatusKiB(const QByteArray& key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key + ":")) return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak resident size, so VmHWM measures from here.
inline bool resetPeakRss() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Options for a session on loopback with a made-up LAN interface.
inline WebTransferSessionOptions loopbackOptions() {
    WebTransferSessionOptions options;
    options.port = 0;
    options.bindAddress = QHostAddress(QHostAddress::LocalHost);
    options.interfaces = [] { return QList<WebTransferInterface>{{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}}}; };
    return options;
}
