/*
 * Carries a pick request to the desktop portal over D-Bus and brings the chosen paths back to the
 * caller's callback. The function made by dialog() creates one PortalPick per request, which reads
 * the portal's version, subscribes to the request's Response signal and then calls OpenFile. The
 * replies to both calls only steer the pick; the chosen files arrive with the signal. A pick ends
 * through finish() or fallBack(), and the flag they share keeps the callback from being used
 * twice. The start folder object outlives the single pick, so one pick's result decides where the
 * next opens.
 */
#include "portal_file_chooser.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "picker_start_folder.h"

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

QString latin(const char* text) {
    return QString::fromLatin1(text);
}

// The request path the portal makes of our name and a token, so the answer is watched before
// the call that makes it.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    // A D-Bus path element allows neither colon nor dot, so the unique name ":1.42" becomes "1_42"
    // and, with the token "parlio1", the path ends in "request/1_42/parlio1".
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return latin(PortalFileChooser::kRequestPathPrefix) + sender + QLatin1Char('/') + token;
}

QString nextToken() {
    // Counting up for the whole process gives picks that are open together different tokens, and
    // so different request paths.
    static quint64 counter = 0;
    return QStringLiteral("parlio%1").arg(++counter);
}

// "as" arrives as a string list, or still wrapped when the portal used another container form.
QStringList textsOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QStringList>()) {
        return value.toStringList();
    }
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("as")) {
            return qdbus_cast<QStringList>(argument);
        }
    }
    // Any other type counts as no texts, which onResponse() turns into a pick without files.
    return {};
}

// One pick through the portal; it deletes itself once it has answered.
class PortalPick final : public QObject {
    Q_OBJECT

public:
    // Nothing is sent until start(). The object gets no parent, so its lifetime rests on the
    // deleteLater() in finish() and fallBack().
    PortalPick(QDBusConnection bus, QString parentWindow, FileSelectionChannel::Request request,
               std::shared_ptr<PickerStartFolder> startFolder, FileSelectionChannel::Dialog fallback,
               FileSelectionChannel::Done done)
        : m_bus(std::move(bus)), m_parentWindow(std::move(parentWindow)), m_request(std::move(request)),
          m_startFolder(std::move(startFolder)), m_fallback(std::move(fallback)), m_done(std::move(done)) {}

    // First the portal's version: it says whether the portal is there and can pick a folder.
    void start() {
        QDBusMessage call = QDBusMessage::createMethodCall(latin(PortalFileChooser::kService),
                                                           latin(PortalFileChooser::kPath),
                                                           latin(kPropertiesInterface), QStringLiteral("Get"));
        call << latin(PortalFileChooser::kInterface) << QStringLiteral("version");
        whenAnswered(call, [this](const QDBusMessage& reply) {
            bool known = false;
            const uint version =
                reply.arguments().value(0).value<QDBusVariant>().variant().toUInt(&known);
            // A reply that holds no number leaves `known` false. Version 2 still serves a file
            // pick, but a folder pick needs 3 and goes to the fallback.
            if (!known || (m_request.folder && version < PortalFileChooser::kFolderPickVersion)) {
                fallBack();
                return;
            }
            open();
        });
    }

public slots:
    // The connection is made by the text in SLOT(), so a change to this name or its parameter
    // types must be repeated in watch() and unwatch(); the compiler does not notice a mismatch.
    void onResponse(uint response, const QVariantMap& results) {
        unwatch();
        if (response == PortalFileChooser::kResponseCancelled) {
            finish(QStringList());
            return;
        }
        if (response != PortalFileChooser::kResponsePicked) {
            fallBack(); // ended by the desktop, not by the user
            return;
        }
        QStringList paths;
        const QStringList uris = textsOf(results.value(QStringLiteral("uris")));
        // URIs past the limit are dropped, and one that pathFromUri() rejects is skipped without
        // failing the rest. If none is left, the caller gets the same empty list as after a
        // cancel.
        for (const QString& uri : uris.mid(0, PortalFileChooser::kMaxPickedUris)) {
            const QString path = PortalFileChooser::pathFromUri(uri);
            if (!path.isEmpty()) {
                paths << path;
            }
        }
        // Stored before the callback runs, so a picker opened from within the callback already
        // starts in the new folder.
        m_startFolder->remember(paths, m_request.folder);
        finish(paths);
    }

private:
    void open() {
        const QString token = nextToken();
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        options.insert(QStringLiteral("modal"), true);
        options.insert(QStringLiteral("multiple"), m_request.multiple);
        if (m_request.folder) {
            options.insert(QStringLiteral("directory"), true);
        }
        // Patterns without a filter name are not sent. The single filter goes out both as the list
        // and as the current one, so that the dialog starts with it selected.
        if (!m_request.filterName.isEmpty()) {
            PortalFileChooser::Filter filter{m_request.filterName, {}};
            for (const QString& pattern : m_request.filterPatterns) {
                filter.rules.append({0, pattern});
            }
            options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFileChooser::Filter>{filter}));
            options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
        }
        // A path of bytes, NUL-terminated, as the portal takes it.
        options.insert(QStringLiteral("current_folder"),
                       QFile::encodeName(m_startFolder->folderFor(m_request.startFolder)) + QByteArray(1, '\0'));
        // The title in the interface language, from the toolkit's own translations.
        const QString title = m_request.folder ? QCoreApplication::translate("QFileDialog", "Find Directory")
                                               : QCoreApplication::translate("QFileDialog", "Open");

        watch(requestPath(m_bus, token));
        QDBusMessage call =
            QDBusMessage::createMethodCall(latin(PortalFileChooser::kService), latin(PortalFileChooser::kPath),
                                           latin(PortalFileChooser::kInterface), QStringLiteral("OpenFile"));
        call << m_parentWindow << title << options;
        whenAnswered(call, [this](const QDBusMessage& reply) {
            // This reply only names the request. A reply without an object path gives an empty
            // handle, and the path already watched stays in use.
            const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
            // Portals older than the token rule name another path: watch that one.
            if (!handle.isEmpty() && handle != m_watched) {
                unwatch();
                watch(handle);
            }
        });
    }

    // `then` with the reply; an error or no answer in time opens the fallback.
    void whenAnswered(const QDBusMessage& call, std::function<void(const QDBusMessage&)> then) {
        // The time limit covers the call's reply, not the time the user spends in the dialog. As a
        // child of the pick, the watcher goes away with it, so `then` cannot run on a deleted
        // pick.
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, PortalFileChooser::kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, then](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            // The Response signal can overtake the reply to OpenFile; the pick is then already
            // answered and must not start watching again.
            if (m_finished) {
                return;
            }
            const QDBusMessage reply = answered->reply();
            if (reply.type() != QDBusMessage::ReplyMessage) {
                // Does nothing after a failed version call, since no path is watched yet; after a
                // failed OpenFile it ends the subscription before the fallback takes over.
                unwatch();
                fallBack();
                return;
            }
            then(reply);
        });
    }

    void watch(const QString& path) {
        if (m_bus.connect(latin(PortalFileChooser::kService), path, latin(PortalFileChooser::kRequestInterface),
                          QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)))) {
            // Set only when the subscription succeeded, so a non-empty m_watched means there is
            // something to disconnect.
            m_watched = path;
        }
    }

    void unwatch() {
        if (!m_watched.isEmpty()) {
            m_bus.disconnect(latin(PortalFileChooser::kService), m_watched,
                             latin(PortalFileChooser::kRequestInterface), QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
            // Clearing the path makes a repeated call harmless.
            m_watched.clear();
        }
    }

    void fallBack() {
        if (m_finished) {
            return;
        }
        // Set before the fallback is called, so a reply or signal that comes in while that dialog
        // opens cannot end the pick a second time.
        m_finished = true;
        deleteLater();
        FileSelectionChannel::Done done = std::move(m_done);
        // The callback is passed as a copy because it is still needed here when the fallback
        // reports false. The caller then gets no value, which differs from the empty list of a
        // cancel.
        if (!m_fallback || !m_fallback(m_request, done)) {
            done(std::nullopt);
        }
    }

    // An empty list stands for a cancel or a pick without usable paths.
    void finish(std::optional<QStringList> chosen) {
        if (m_finished) {
            return;
        }
        m_finished = true;
        deleteLater();
        m_done(std::move(chosen));
    }

    QDBusConnection m_bus;
    QString m_parentWindow;
    FileSelectionChannel::Request m_request;
    std::shared_ptr<PickerStartFolder> m_startFolder;
    FileSelectionChannel::Dialog m_fallback;
    FileSelectionChannel::Done m_done;
    // The request path whose Response signal is connected, or empty.
    QString m_watched;
    bool m_finished = false;
};

} // namespace

// The order of the members is the wire format, a structure of number and text, "(us)"; reading and
// writing must keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFileChooser::FilterRule& rule) {
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFileChooser::FilterRule& rule) {
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

// Written as "(sa(us))": the name, then the array of rules, each through the operator above.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFileChooser::Filter& filter) {
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFileChooser::Filter& filter) {
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

void PortalFileChooser::registerTypes() {
    // The static's initializer runs once, so calling this for each pick is cheap. Inner types come
    // first, because the D-Bus signature of a filter is built from that of its rules.
    static const bool registered = []() {
        qDBusRegisterMetaType<FilterRule>();
        qDBusRegisterMetaType<QList<FilterRule>>();
        qDBusRegisterMetaType<Filter>();
        qDBusRegisterMetaType<QList<Filter>>();
        return true;
    }();
    Q_UNUSED(registered);
}

FileSelectionChannel::Dialog PortalFileChooser::dialog(std::function<QDBusConnection()> bus,
                                                       std::function<QString()> parentWindow,
                                                       std::shared_ptr<PickerStartFolder> startFolder,
                                                       FileSelectionChannel::Dialog fallback) {
    return [bus = std::move(bus), parentWindow = std::move(parentWindow), startFolder = std::move(startFolder),
            fallback = std::move(fallback)](const FileSelectionChannel::Request& request,
                                            FileSelectionChannel::Done done) -> bool {
        const QDBusConnection connection = bus ? bus() : QDBusConnection(QString());
        if (!connection.isConnected()) {
            // False tells the caller that no dialog was opened and `done` will not be used by the
            // portal path.
            return fallback && fallback(request, std::move(done));
        }
        registerTypes();
        auto* pick = new PortalPick(connection, parentWindow ? parentWindow() : QString(), request, startFolder,
                                    fallback, std::move(done));
        pick->start();
        // True means the pick is under way, not that a dialog is visible; a later failure reaches
        // the caller through `done`.
        return true;
    };
}

FileSelectionChannel::Dialog PortalFileChooser::systemDialog(QWidget* owner) {
    auto startFolder = std::make_shared<PickerStartFolder>();
    // The function may be called after the owner is gone; the pointer then reads null and the
    // portal gets an empty parent name.
    QPointer<QWidget> guardedOwner(owner);
    return dialog([]() { return QDBusConnection::sessionBus(); },
                  [guardedOwner]() { return parentWindowOf(guardedOwner.data()); }, startFolder,
                  FileSelectionChannel::widgetDialog(owner, startFolder));
}

QString PortalFileChooser::pathFromUri(const QString& uri) {
    if (uri.isEmpty() || uri.size() > kMaxUriLength) {
        return {};
    }
    const QUrl url(uri, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file") || url.hasQuery() || url.hasFragment()) {
        return {};
    }
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) {
        return {};
    }
    // The bytes of the name as the file system holds them; a NUL would cut the path short.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty() || bytes.contains('\0') || !bytes.startsWith('/')) {
        return {};
    }
    return QDir::cleanPath(QFile::decodeName(bytes));
}

QString PortalFileChooser::parentWindowOf(QWidget* owner) {
    if (!owner || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return {};
    }
    // The portal expects the window number in hexadecimal without a prefix: 60817415 gives
    // "x11:3a00007".
    return QStringLiteral("x11:") + QString::number(owner->window()->winId(), 16);
}

#include "portal_file_chooser.moc"
