#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// View tests draw with the software scene graph and fail on any QML warning (binding loops,
// undefined properties, failed images). Install once in initTestCase; read and clear per test.
class QmlWarnings final {
public:
    static void install() {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        s_previous = qInstallMessageHandler(&QmlWarnings::handle);
    }
    static QStringList take() {
        QStringList out;
        out.swap(list());
        return out;
    }

private:
    static QStringList& list() {
        static QStringList warnings;
        return warnings;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const bool fromQml = (context.category && QByteArray(context.category).startsWith("qt.qml")) ||
                             message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml"));
        if (type != QtDebugMsg && type != QtInfoMsg && fromQml) {
            list().append(message);
        }
        if (s_previous) {
            s_previous(type, context, message);
        }
    }
    static inline QtMessageHandler s_previous = nullptr;
};

// Where view tests put their pictures for a person to look at: "renders/" in the build folder.
inline QString renderPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}
