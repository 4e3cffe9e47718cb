/*
 * Builds an opener that asks the desktop portal to open a target and reports the outcome once
 * through the caller's `done`. The returned function turns away unusable targets, uses the
 * fallback when the bus is not connected, and otherwise makes a PortalOpening that owns itself.
 * That object subscribes to the Response signal, then sends the call; a Response, an error reply
 * or the long timer ends it, whichever comes first. `m_finished` lets only the first of them act,
 * and deletion is deferred so that handlers still running keep a live object.
 */
#include "portal_opener.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString portalText(const char* text) {
    return QString::fromLatin1(text);
}

// The request path the portal makes of our name and a token, so the answer is watched before
// the call that makes it.
QString openRequestPath(const QDBusConnection& bus, const QString& token) {
    // A bus name of ":1.42" and the token "parlioopen1" give the prefix followed by
    // "1_42/parlioopen1".
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalText(PortalOpener::kRequestPathPrefix) + sender + QLatin1Char('/') + token;
}

// The count goes up with each call, so openings under way at the same time on one connection
// listen on different request paths.
QString nextOpenToken() {
    static quint64 counter = 0;
    return QStringLiteral("parlioopen%1").arg(++counter);
}

// One opening through the portal; it deletes itself once it has answered.
class PortalOpening final : public QObject {
    Q_OBJECT

public:
    PortalOpening(QDBusConnection bus, QString target, PortalOpener::Open fallback, PortalOpener::Done done)
        : m_bus(std::move(bus)), m_target(std::move(target)), m_fallback(std::move(fallback)),
          m_done(std::move(done)) {}

    // Called once, right after construction. Each way out goes through finish() or fallBack(),
    // which also schedule the deletion.
    void start() {
        const QString token = nextOpenToken();
        const QVariantMap options{{QStringLiteral("handle_token"), token}};
        QDBusMessage call;
        if (QDir::isAbsolutePath(m_target)) {
            // The portal takes the file itself, not its name: what it opens is what we named.
            const int fd = ::open(QFile::encodeName(m_target).constData(), O_PATH | O_CLOEXEC);
            // O_PATH needs no read permission on the item and takes folders as well. A path that
            // cannot be opened here answers false at once; the fallback is not tried.
            if (fd < 0) {
                finish(false);
                return;
            }
            const QDBusUnixFileDescriptor file(fd); // holds its own copy
            ::close(fd);
            call = QDBusMessage::createMethodCall(portalText(PortalOpener::kService), portalText(PortalOpener::kPath),
                                                  portalText(PortalOpener::kInterface), QStringLiteral("OpenFile"));
            call << QString() << QVariant::fromValue(file) << options;
        } else {
            call = QDBusMessage::createMethodCall(portalText(PortalOpener::kService), portalText(PortalOpener::kPath),
                                                  portalText(PortalOpener::kInterface), QStringLiteral("OpenURI"));
            call << QString() << m_target << options;
        }
        watch(openRequestPath(m_bus, token));
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, PortalOpener::kCallTimeoutMs), this);
        // The watcher is a child of this object and `this` is the connection's context, so no
        // reply reaches an opening already deleted.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            // The Response may be handled before the reply to the call; the opening is then over
            // and must not fall back or watch again.
            if (m_finished)
                return;
            const QDBusMessage reply = answered->reply();
            if (reply.type() != QDBusMessage::ReplyMessage) {
                // No portal on this bus, or one that does not take the item: the opener program.
                unwatch();
                fallBack();
                return;
            }
            // A reply without an object path gives an empty handle, and the path computed from the
            // token stays watched.
            const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
            // Portals older than the token rule name another path: watch that one.
            if (!handle.isEmpty() && handle != m_watched) {
                unwatch();
                watch(handle);
            }
        });
        // Runs from the sending of the call, not from its reply, and covers a portal that accepts
        // the call but sends no Response. It dies with this object if the opening ends earlier.
        QTimer::singleShot(PortalOpener::kAnswerTimeoutMs, this, [this]() {
            unwatch();
            finish(false);
        });
    }

public slots:
    // Must stay a slot with exactly this signature, since watch() and unwatch() name it as text.
    // Any code other than kResponseOpened counts as not opened.
    void onResponse(uint response, const QVariantMap&) {
        unwatch();
        finish(response == PortalOpener::kResponseOpened);
    }

private:
    void watch(const QString& path) {
        if (m_bus.connect(portalText(PortalOpener::kService), path, portalText(PortalOpener::kRequestInterface),
                          QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)))) {
            // Set only after a successful connect, so unwatch() drops just what was really
            // subscribed.
            m_watched = path;
        }
    }

    // The arguments must match those in watch(), or the subscription stays. Calling it with
    // nothing watched does nothing.
    void unwatch() {
        if (!m_watched.isEmpty()) {
            m_bus.disconnect(portalText(PortalOpener::kService), m_watched, portalText(PortalOpener::kRequestInterface),
                             QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
            m_watched.clear();
        }
    }

    // Passes the duty to answer on to the fallback, together with `m_done`; without a fallback the
    // answer is false.
    void fallBack() {
        if (m_finished)
            return;
        // Set before the fallback runs, so anything that arrives while it works finds the opening
        // closed.
        m_finished = true;
        deleteLater();
        if (m_fallback) {
            m_fallback(m_target, std::move(m_done));
        } else {
            answerSoon(std::move(m_done), false);
        }
    }

    void finish(bool opened) {
        if (m_finished)
            return;
        m_finished = true;
        deleteLater();
        answerSoon(std::move(m_done), opened);
    }

    // Never inside the caller's own call.
    static void answerSoon(PortalOpener::Done done, bool opened) {
        // The application is the context rather than the opening, which may be deleted before the
        // timer fires and would take the answer with it.
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), opened]() { done(opened); });
    }

    QDBusConnection m_bus;
    QString m_target;
    PortalOpener::Open m_fallback;
    PortalOpener::Done m_done;
    // The request path now subscribed to, empty when there is none.
    QString m_watched;
    bool m_finished = false;
};

} // namespace

PortalOpener::Open PortalOpener::open(std::function<QDBusConnection()> bus, PortalOpener::Open fallback) {
    return [bus = std::move(bus), fallback = std::move(fallback)](const QString& target, PortalOpener::Done done) {
        // An empty target, or one an opener could read as an option, is never handed over.
        if (target.isEmpty() || target.startsWith(QLatin1Char('-'))) {
            QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)]() { done(false); });
            return;
        }
        QDBusConnection connection = bus ? bus() : QDBusConnection(QString());
        if (!connection.isConnected()) {
            // The fallback gets `done` as well and must call it itself; it runs inside the
            // caller's call.
            if (fallback) {
                fallback(target, std::move(done));
            } else {
                QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)]() { done(false); });
            }
            return;
        }
        // No parent and no stored pointer: the opening lives until finish() or fallBack() calls
        // deleteLater().
        auto* opening = new PortalOpening(connection, target, fallback, std::move(done));
        opening->start();
    };
}

#include "portal_opener.moc"
