#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <utility>

#include "support/lan_sandbox.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The real program on a virtual X server inside a namespace host: its window read back from the
// server, clicked with xdotool where the program's scene probe says a named item is, and
// restarted on the same data.
namespace ParlioScreen {

// The top-level window named "Parlio" on the display, or 0.
inline ::Window findParlioWindow(Display* display) {
    QList<::Window> open{DefaultRootWindow(display)};
    while (!open.isEmpty()) {
        const ::Window next = open.takeFirst();
        char* name = nullptr;
        if (XFetchName(display, next, &name) && name) {
            const bool match = qstrcmp(name, "Parlio") == 0;
            XFree(name);
            XWindowAttributes attributes;
            if (match && XGetWindowAttributes(display, next, &attributes) && attributes.map_state == IsViewable) {
                return next;
            }
        }
        ::Window rootReturn = 0, parentReturn = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, next, &rootReturn, &parentReturn, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                open.append(children[i]);
            }
            if (children) {
                XFree(children);
            }
        }
    }
    return 0;
}

inline QSize windowSize(Display* display, ::Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        return {};
    }
    return QSize(attributes.width, attributes.height);
}

// What the window shows, read from the X server (24-bit TrueColor).
inline QImage grab(Display* display, ::Window window) {
    const QSize size = windowSize(display, window);
    if (size.isEmpty()) {
        return {};
    }
    XImage* image = XGetImage(display, window, 0, 0, size.width(), size.height(), AllPlanes, ZPixmap);
    if (!image) {
        return {};
    }
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            out.setPixel(x, y, qRgb(int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)));
        }
    }
    XDestroyImage(image);
    return out;
}

// The share of pixels where two pictures of the same size differ.
inline double differingShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) {
        return 1;
    }
    qint64 differ = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            differ += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return double(differ) / (qint64(a.width()) * a.height());
}

inline QString shotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// One visible named item as the program's scene probe last wrote it.
struct ProbedItem {
    QPoint centre; // on the screen
    QSize size;
    QString text;
};

// Xvfb and Parlio as one host of a namespace LAN, data in `home`.
class Session {
public:
    Session(LanSandbox& lan, int host, const QTemporaryDir& home) : m_lan(lan), m_host(host), m_home(home) {
        m_display = QStringLiteral(":%1").arg(100 + (QCoreApplication::applicationPid() + host * 7) % 800);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), m_display);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.insert(QStringLiteral("HOME"), home.path());
        m_env.insert(QStringLiteral("APPDATA"), home.filePath(QStringLiteral("appdata")));
        m_env.insert(QStringLiteral("USERPROFILE"), home.path());
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        // The virtual X server has no GPU; the software scene graph draws into the window itself.
        m_env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_env.insert(QStringLiteral("PARLIO_TEST_SCENE_PROBE"), home.filePath(QStringLiteral("scene.txt")));
    }
    ~Session() {
        if (m_x) {
            XCloseDisplay(m_x);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static QString missingTools() {
        for (const char* tool : {"Xvfb", "xwininfo", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                return QStringLiteral("needs ") + QString::fromLatin1(tool);
            }
        }
        return {};
    }

    int host() const { return m_host; }
    QProcessEnvironment& environment() { return m_env; }
    const QProcessEnvironment& environment() const { return m_env; }
    const QString& display() const { return m_display; }

    // The X server, then the program, until its window is viewable.
    bool start() {
        if (!m_server) {
            m_server = m_lan.start(m_host, QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                                   {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                                    QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                   m_env);
            if (!QTest::qWaitFor([this]() { return (m_x = XOpenDisplay(m_display.toLatin1().constData())); }, 10000)) {
                return false;
            }
        }
        QFile::remove(m_env.value(QStringLiteral("PARLIO_TEST_SCENE_PROBE")));
        m_program = m_lan.start(m_host, qEnvironmentVariable("PARLIO_BINARY"), {}, m_env);
        return QTest::qWaitFor([this]() { return (m_window = findParlioWindow(m_x)) != 0; }, 30000);
    }

    // Ends the program (its writes are atomic and awaited by the caller through the files).
    void stop() {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->terminate();
            if (!m_program->waitForFinished(10000)) {
                m_program->kill();
                m_program->waitForFinished(5000);
            }
        }
        m_program = nullptr;
        m_window = 0;
    }

    bool running() const { return m_program && m_program->state() == QProcess::Running; }
    QProcess* program() const { return m_program; }

    // Every visible item of that name, in the probe's last write.
    QList<ProbedItem> probed(const QString& name) const {
        QFile file(m_env.value(QStringLiteral("PARLIO_TEST_SCENE_PROBE")));
        QList<ProbedItem> out;
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return out;
        }
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QString head = line.section(QLatin1Char('\t'), 0, 0);
            const QStringList fields = head.split(QLatin1Char(' '));
            if (fields.size() == 5 && fields[0] == name) {
                out.append({QPoint(fields[1].toInt(), fields[2].toInt()), QSize(fields[3].toInt(), fields[4].toInt()),
                            line.section(QLatin1Char('\t'), 1)});
            }
        }
        return out;
    }
    // Every visible named item of the probe's last write, in the scene's order (an item's own
    // items follow it), with its name.
    QList<std::pair<QString, ProbedItem>> probedAll() const {
        QFile file(m_env.value(QStringLiteral("PARLIO_TEST_SCENE_PROBE")));
        QList<std::pair<QString, ProbedItem>> out;
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return out;
        }
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QStringList fields = line.section(QLatin1Char('\t'), 0, 0).split(QLatin1Char(' '));
            if (fields.size() == 5) {
                out.append({fields[0],
                            {QPoint(fields[1].toInt(), fields[2].toInt()), QSize(fields[3].toInt(), fields[4].toInt()),
                             line.section(QLatin1Char('\t'), 1)}});
            }
        }
        return out;
    }
    // Waits until the item is shown, then clicks its centre with the X server's pointer.
    // Clicks the item once it stands still: one still moving in with its dialog or page would
    // take the click on whatever comes to lie under the pointer.
    bool click(const QString& name, int timeoutMs = 15000) {
        QList<ProbedItem> items;
        std::optional<ProbedItem> last;
        QDateTime lastWrite;
        const bool still = QTest::qWaitFor(
            [&]() {
                items = probed(name);
                const QDateTime written =
                    QFileInfo(m_env.value(QStringLiteral("PARLIO_TEST_SCENE_PROBE"))).lastModified();
                if (items.isEmpty()) {
                    last.reset();
                    return false;
                }
                if (last && written == lastWrite) {
                    return false; // the same write: wait for the next one
                }
                const bool same = last && last->centre == items.first().centre && last->size == items.first().size;
                last = items.first();
                lastWrite = written;
                return same;
            },
            timeoutMs);
        if (!still) {
            qWarning("not shown, or never still: %s", qPrintable(name));
            return false;
        }
        return xdotool({QStringLiteral("mousemove"), QString::number(items.first().centre.x()),
                        QString::number(items.first().centre.y()), QStringLiteral("click"), QStringLiteral("1")});
    }
    // Runs xdotool with these arguments on this display (pointer moves, clicks, typing, keys).
    bool xdotool(const QStringList& arguments, int timeoutMs = 20000) const {
        QProcess tool;
        tool.setProcessEnvironment(m_env);
        tool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), arguments);
        return tool.waitForFinished(timeoutMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    QImage shot() const { return m_window ? grab(m_x, m_window) : QImage(); }
    bool saveShot(const QString& name) const { return shot().save(shotPath(name)); }

private:
    LanSandbox& m_lan;
    int m_host;
    const QTemporaryDir& m_home;
    QString m_display;
    QProcessEnvironment m_env;
    QProcess* m_server = nullptr;
    QProcess* m_program = nullptr;
    Display* m_x = nullptr;
    ::Window m_window = 0;
};

} // namespace ParlioScreen

// In a test's init(): skips where namespaces or the X tools are missing, fails where the built
// program is not named.
#define PARLIO_SCREEN_REQUIRED()                                                                                       \
    do {                                                                                                               \
        if (!LanSandbox::available())                                                                                  \
            QSKIP("needs root for network namespaces");                                                                \
        const QString missingTool = ParlioScreen::Session::missingTools();                                             \
        if (!missingTool.isEmpty())                                                                                    \
            QSKIP(qPrintable(missingTool));                                                                            \
        QVERIFY2(QFileInfo::exists(qEnvironmentVariable("PARLIO_BINARY")), "PARLIO_BINARY names the built program");   \
    } while (false)

#undef Bool
#undef None
#undef Status
#undef Unsorted
#undef True
#undef False
