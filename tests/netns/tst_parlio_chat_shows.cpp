#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "support/lan_sandbox.h"
#include "support/parlio_on_screen.h"
#include "support/program_data.h"

using ParlioScreen::ProbedItem;
using ParlioScreen::Session;

namespace {

const QString kSenderId = QStringLiteral("od-windows-showsender01");
const QString kReceiverId = QStringLiteral("od-windows-showrecver01");
// Large enough to travel in many chunks, so that the receiver's bubble shows its progress moving
// for several of the probe's writes.
constexpr qint64 kFileBytes = qint64{64} << 20;
constexpr qint64 kFilePieceBytes = qint64{4} << 20; // the payload is written in pieces, never whole
// The sender's link is shaped so that the file takes seconds, whatever the build's speed.
const QString kLinkRate = QStringLiteral("100mbit");
const QString kFileName = QStringLiteral("shows-payload.bin");
// A file for the receiver while it is away, and how long the linked pair is watched for its send.
const QString kQueuedName = QStringLiteral("for-later.bin");
constexpr qint64 kQueuedBytes = qint64{1} << 20;
constexpr int kQueueDrainMs = 8000;
// A text put on the clipboard from the composer and sent as clipboard content; a folder and two
// pictures dropped together; a file from the receiver that the sender, who confirms, declines.
const QString kClipText = QStringLiteral("Copied from the composer 7");
const QString kFolderName = QStringLiteral("album-folder");
const QString kImageGroupTitle = QStringLiteral("2 Images");
const QString kDeclinedName = QStringLiteral("declined.bin");
constexpr qint64 kSmallBytes = qint64{256} << 10;
constexpr int kScrollTries = 12;
constexpr int kDropAttempts = 3;
constexpr int kDropReadMs = 1500; // time for the target to read the URLs after the drop
const QString kTypedText = QStringLiteral("Hello from the first window, typed at its keyboard 42");
constexpr int kDiscoveryMs = 60000; // beacons every 2 s, plus the programs' start under the sanitizers
constexpr int kDeliveryMs = 30000;
constexpr int kCardClicks = 3;
constexpr int kTransferMs = 120000;
constexpr int kRoleLifetimeMs = 120000; // a drag source left behind by a failed test ends on its own
// The drag source's window: out of the way of the 1280x720 program window in the top left corner.
const QRect kSourceRect(1560, 820, 240, 160);

QString itemText(const Session& session, const QString& name) {
    const QList<ProbedItem> items = session.probed(name);
    return items.isEmpty() ? QString() : items.first().text;
}

bool shows(const Session& session, const QString& name, const QString& text) {
    for (const ProbedItem& item : session.probed(name)) {
        if (item.text == text) {
            return true;
        }
    }
    return false;
}

// For a failed wait: a picture of the window beside the other shots, and the probe's last lines.
QByteArray failureNote(const Session& session, const QString& tag) {
    session.saveShot(QStringLiteral("shows-chat-failed-%1.png").arg(tag));
    QFile probe(session.environment().value(QStringLiteral("PARLIO_TEST_SCENE_PROBE")));
    return probe.open(QIODevice::ReadOnly) ? probe.readAll().right(3000) : QByteArray("no probe");
}

// The identity and profile (no receive confirmation on the receiver) and an English window.
bool seedProgram(const QTemporaryDir& home, const QString& peerId, bool confirmReceive) {
    const QString data = home.filePath(QStringLiteral("appdata/Parlio"));
    return ProgramData::seed(data, peerId, confirmReceive) &&
           ProgramData::writeFile(data + QStringLiteral("/settings.json"),
                                  QByteArrayLiteral("{\"languageCode\": \"en\", \"themeMode\": \"light\"}"));
}

bool writePayload(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    for (qint64 piece = 0; piece * kFilePieceBytes < kFileBytes; ++piece) {
        const QByteArray bytes = ProgramData::pattern(kFilePieceBytes, int(piece));
        if (file.write(bytes) != bytes.size()) {
            return false;
        }
    }
    return true;
}

// The desktop's opener as the program finds it on PATH: it notes what it was given and ends with
// the code in "opener-exit" of the home folder (0 when there is none). Without a session bus the
// file manager is never asked, so every open and reveal reaches it.
bool installOpener(const QTemporaryDir& home, QProcessEnvironment& env) {
    const QString bin = home.filePath(QStringLiteral("bin"));
    const QString script = bin + QStringLiteral("/xdg-open");
    if (!ProgramData::writeFile(script, QByteArrayLiteral("#!/bin/sh\n"
                                                          "printf '%s\\n' \"$1\" >> \"$HOME/opened.log\"\n"
                                                          "exit \"$(cat \"$HOME/opener-exit\" 2>/dev/null || echo 0)\"\n")) ||
        !QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return false;
    }
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath("no-bus"));
    return true;
}

QStringList opened(const QTemporaryDir& home) {
    QFile log(home.filePath(QStringLiteral("opened.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A small window that starts a drag of files' URLs when it is pressed.
class DragSourceWindow final : public QRasterWindow {
public:
    explicit DragSourceWindow(QStringList paths) : m_paths(std::move(paths)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(0xD0, 0x50, 0x30));
        if (!m_painted) {
            m_painted = true;
            QTextStream(stdout) << "ready" << Qt::endl;
        }
    }
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : m_paths)
            urls.append(QUrl::fromLocalFile(path));
        mime->setUrls(urls);
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        // The target reads the dropped URLs from this program after the drag has ended here, so it
        // keeps running until the test ends it.
        QTextStream(stdout) << "dropped " << (action == Qt::CopyAction ? "copy" : "none") << Qt::endl;
    }

private:
    QStringList m_paths;
    bool m_painted = false;
};

// One bubble as the probe shows it: title, status line, and its buttons' labels in the order
// shown, with where each button is.
struct SeenBubble {
    QString title;
    QString status;
    QStringList actions;
    QList<QPoint> at;
};

QRect boxOf(const ProbedItem& item) {
    return QRect(item.centre - QPoint(item.size.width() / 2, item.size.height() / 2), item.size);
}

bool isGlyph(const QString& text) {
    return text.size() == 1 && text.at(0).unicode() >= 0xE000 && text.at(0).unicode() <= 0xF8FF;
}

QList<SeenBubble> bubblesOf(const Session& session) {
    static const QStringList buttons{
        QStringLiteral("openButton"),   QStringLiteral("revealButton"),  QStringLiteral("receiveButton"),
        QStringLiteral("rejectButton"), QStringLiteral("pauseButton"),   QStringLiteral("resumeButton"),
        QStringLiteral("cancelButton"), QStringLiteral("detailsButton"), QStringLiteral("diagnosticsButton")};
    const QList<std::pair<QString, ProbedItem>> all = session.probedAll();
    const auto isBubble = [&](qsizetype i) { return all[i].first.startsWith(QLatin1String("bubble_")); };
    QList<SeenBubble> out;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!isBubble(i))
            continue;
        const QRect box = boxOf(all[i].second);
        SeenBubble bubble;
        // The bubble's own items follow it, inside its box.
        for (qsizetype j = i + 1; j < all.size() && !isBubble(j) && box.contains(all[j].second.centre); ++j) {
            const auto& [name, item] = all[j];
            if (name == QLatin1String("bubbleTitle")) {
                bubble.title = item.text;
            } else if (name == QLatin1String("bubbleStatusLine")) {
                bubble.status = item.text;
            } else if (buttons.contains(name)) {
                QString label;
                for (qsizetype k = j + 1; k < all.size() && boxOf(item).contains(all[k].second.centre); ++k) {
                    if (all[k].first == QLatin1String("-") && !isGlyph(all[k].second.text))
                        label = all[k].second.text;
                }
                bubble.actions.append(label);
                bubble.at.append(item.centre);
            }
        }
        out.append(bubble);
    }
    return out;
}

std::optional<SeenBubble> bubbleShowing(const Session& session, const QString& title, const QString& status) {
    for (const SeenBubble& bubble : bubblesOf(session)) {
        if (bubble.title.startsWith(title) && bubble.status == status)
            return bubble;
    }
    return std::nullopt;
}

QString describe(const Session& session) {
    QString out;
    for (const SeenBubble& bubble : bubblesOf(session))
        out += QStringLiteral("[%1 | %2 | %3] ").arg(bubble.title.left(40), bubble.status, bubble.actions.join(u','));
    return out;
}

// The moments of the run at which bubbles are looked at.
enum class Moment { text, file, clipboard, folderAndImages, waiting, declined, queued, cancelled };

// Every bubble kind that reaches the chat, on the side that shows it, and the buttons it shows.
// `tried`: each of its open and view-location buttons is pressed, with an opener that works.
struct BubbleCase {
    const char* name;
    Moment moment;
    bool onSender;
    QString title;
    QString status;
    QStringList actions;
    bool tried;
};

const QList<BubbleCase>& bubbleCases() {
    const QStringList openable{QStringLiteral("Open"), QStringLiteral("View location")};
    static const QList<BubbleCase> cases{
        {"sent text", Moment::text, true, kTypedText, QString(), {}, false},
        {"received text", Moment::text, false, kTypedText, QString(), {}, false},
        {"sent file", Moment::file, true, kFileName, QStringLiteral("File · Sent"), openable, true},
        // Pressed with a working and a failing opener in a step of its own.
        {"received file", Moment::file, false, kFileName, QStringLiteral("File · Received"), openable, false},
        {"sent clipboard", Moment::clipboard, true, kClipText, QStringLiteral("Clipboard · Sent"), {}, false},
        {"received clipboard", Moment::clipboard, false, kClipText, QStringLiteral("Clipboard · Received"), {}, false},
        {"sent folder", Moment::folderAndImages, true, kFolderName, QStringLiteral("Folder archive · Sent"), openable,
         true},
        {"received folder", Moment::folderAndImages, false, kFolderName, QStringLiteral("Folder archive · Received"),
         openable, true},
        {"sent image group", Moment::folderAndImages, true, kImageGroupTitle, QStringLiteral("Image · Sent"), openable,
         true},
        {"received image group", Moment::folderAndImages, false, kImageGroupTitle, QStringLiteral("Image · Received"),
         openable, true},
        {"incoming file waiting", Moment::waiting, true, kDeclinedName, QStringLiteral("File · Awaiting confirmation"),
         {QStringLiteral("Receive"), QStringLiteral("Reject")}, false},
        // The whole file has reached the peer, which keeps it until its user decides.
        {"sent file, the peer deciding", Moment::waiting, false, kDeclinedName, QStringLiteral("File · Sent"), openable,
         false},
        {"sent file, declined", Moment::declined, false, kDeclinedName, QStringLiteral("File · Declined by recipient"),
         openable, true},
        {"incoming file, rejected", Moment::declined, true, kDeclinedName, QStringLiteral("File · Rejected"), {},
         false},
        {"queued file", Moment::queued, true, kQueuedName, QStringLiteral("File · Queued"),
         {QStringLiteral("Cancel transfer"), QStringLiteral("Transfer details"), QStringLiteral("Open"),
          QStringLiteral("View location")},
         true},
        // Cancelling a queued file deletes its staged copy: nothing is left to open.
        {"queued file, cancelled", Moment::cancelled, true, kQueuedName, QStringLiteral("File · Cancelled"), {}, false},
    };
    return cases;
}

bool writePicture(const QString& path, const QColor& colour) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(path, "PNG");
}

} // namespace

// Shows a window at x y width height on $DISPLAY; a press on it drags the files named after
// those. Prints "ready" once drawn and "dropped copy|none" when the drag ends; runs until ended.
PARLIO_TEST_GUI_ROLE(drag_source, args) {
    if (args.size() < 5) {
        return 2;
    }
    DragSourceWindow window(args.mid(4));
    window.setTitle(QStringLiteral("drag source"));
    window.setGeometry(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt());
    window.show();
    QTimer::singleShot(kRoleLifetimeMs, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// Two real programs, each under its own virtual X server on its own host of a namespace LAN:
// a text typed into one composer and a file dropped on its window reach the other's conversation.
class ParlioChatShowsTest final : public QObject {
    Q_OBJECT

private:
    static bool saveBoth(const Session& sender, const Session& receiver, const QString& moment) {
        return sender.saveShot(QStringLiteral("shows-chat-%1-sender.png").arg(moment)) &&
               receiver.saveShot(QStringLiteral("shows-chat-%1-receiver.png").arg(moment));
    }

    // A scan from the sidebar, then the radar's card of `peerId` once the program has found it,
    // which links to it and opens its conversation on the chats page.
    static void openConversation(Session& session, const QString& peerId) {
        QTRY_VERIFY_WITH_TIMEOUT(!itemText(session, QStringLiteral("sidebarStatusText")).isEmpty(), kDiscoveryMs);
        if (itemText(session, QStringLiteral("sidebarStatusText")) == QStringLiteral("Scan stopped")) {
            QVERIFY(session.click(QStringLiteral("sidebarScanButton")));
        } else {
            QVERIFY(session.click(QStringLiteral("sidebarItem_discover")));
        }
        const QString card = QStringLiteral("radarCard_") + peerId;
        // The note only on failure: it writes a picture.
        if (!QTest::qWaitFor([&]() { return !session.probed(card).isEmpty(); }, kDiscoveryMs))
            QFAIL(failureNote(session, QStringLiteral("discovery")).constData());
        // The radar's cards drift: a click at a centre the probe wrote a moment ago can land
        // beside a card on a loaded machine, so it is given again where the card is now.
        const auto opened = [&]() {
            return !session.probed(QStringLiteral("desktopChatsPage")).isEmpty() &&
                   itemText(session, QStringLiteral("conversationName")) == peerId;
        };
        for (int attempt = 0; attempt < kCardClicks && !opened(); ++attempt) {
            if (!session.probed(card).isEmpty()) {
                QVERIFY(session.click(card));
            }
            QTest::qWaitFor(opened, kDeliveryMs / kCardClicks);
        }
        if (!opened())
            QFAIL(failureNote(session, QStringLiteral("conversation")).constData());
        QTRY_VERIFY_WITH_TIMEOUT(!session.probed(QStringLiteral("chatRow_") + peerId).isEmpty(), kDeliveryMs);
    }

    // Drags `path` from another window on the session's display onto its conversation, through
    // the X server's drag and drop; the drag window ends after the drop. The X server's drag
    // can end without a target on a loaded machine, so it is given again then.
    static void dropOn(LanSandbox& lan, Session& session, const QStringList& paths) {
        const QList<ProbedItem> target = session.probed(QStringLiteral("desktopConversation"));
        QVERIFY(!target.isEmpty());
        QByteArray heard;
        for (int attempt = 0; attempt < kDropAttempts && !heard.contains("dropped copy"); ++attempt) {
            heard.clear();
            QProcess* source =
                lan.startRole(session.host(), QStringLiteral("drag_source"),
                              QStringList{QString::number(kSourceRect.x()), QString::number(kSourceRect.y()),
                                          QString::number(kSourceRect.width()), QString::number(kSourceRect.height())} +
                                  paths,
                              session.environment());
            const auto hear = [&](const QByteArray& line) {
                heard += source->readAllStandardOutput();
                return heard.contains(line);
            };
            QTRY_VERIFY2_WITH_TIMEOUT(hear("ready"), qPrintable(QString::fromUtf8(source->readAllStandardError())),
                                      kDeliveryMs);
            const QPoint from = kSourceRect.center();
            const QPoint to = target.first().centre;
            const auto at = [](const QPoint& point) {
                return QStringList{QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
            };
            const QStringList pause{QStringLiteral("sleep"), QStringLiteral("0.3")};
            // Press, leave the source in steps, settle over the target so it answers, release.
            QVERIFY(session.xdotool(at(from) + pause + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")} +
                                    pause + at(from + QPoint(-40, -30)) + pause + at((from + to) / 2) + pause +
                                    at(to) + pause + at(to + QPoint(6, 4)) + pause + at(to) + pause +
                                    QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}));
            QTRY_VERIFY2_WITH_TIMEOUT(hear("dropped "), qPrintable(QString::fromUtf8(source->readAllStandardError())),
                                      kDeliveryMs);
            if (heard.contains("dropped copy"))
                QTest::qWait(kDropReadMs); // the target reads the dropped URLs from the source
            source->kill();
            source->waitForFinished(5000);
        }
        if (!heard.contains("dropped copy"))
            QFAIL(failureNote(session, QStringLiteral("drop-") + QFileInfo(paths.first()).fileName()).constData());
    }

    // Presses the button of that label in the bubble, once the list has brought it into view.
    static bool press(Session& side, const BubbleCase& c, const QString& label) {
        for (int attempt = 0; attempt < kScrollTries; ++attempt) {
            const std::optional<SeenBubble> seen = bubbleShowing(side, c.title, c.status);
            const QList<ProbedItem> list = side.probed(QStringLiteral("conversationMessageList"));
            if (!seen || list.isEmpty() || !seen->actions.contains(label))
                return false;
            const QPoint at = seen->at.at(seen->actions.indexOf(label));
            const QRect view = boxOf(list.first()).adjusted(0, 24, 0, -24);
            if (view.contains(at)) {
                return side.xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                     QStringLiteral("click"), QStringLiteral("1")});
            }
            // A wheel step over the list towards it, then the probe's next writes.
            if (!side.xdotool({QStringLiteral("mousemove"), QString::number(view.center().x()),
                               QString::number(view.center().y()), QStringLiteral("click"),
                               at.y() < view.top() ? QStringLiteral("4") : QStringLiteral("5")}))
                return false;
            QTest::qWait(600);
        }
        return false;
    }

    // Each bubble of that moment shows, on its side, the buttons its case names; the open and
    // view-location buttons of a tried case reach the desktop's opener with a path that exists,
    // and no failure is shown.
    static void checkBubbles(Moment moment, Session& sender, Session& receiver, const QTemporaryDir& senderHome,
                             const QTemporaryDir& receiverHome) {
        for (const BubbleCase& c : bubbleCases()) {
            if (c.moment != moment)
                continue;
            Session& side = c.onSender ? sender : receiver;
            const QTemporaryDir& home = c.onSender ? senderHome : receiverHome;
            const auto matches = [&]() {
                const std::optional<SeenBubble> seen = bubbleShowing(side, c.title, c.status);
                return seen && seen->actions == c.actions;
            };
            if (!QTest::qWaitFor(matches, kDeliveryMs)) {
                failureNote(side, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
                QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.name), describe(side))));
            }
            if (!c.tried)
                continue;
            QVERIFY(ProgramData::writeFile(home.filePath(QStringLiteral("opener-exit")), "0"));
            for (const QString& label : {QStringLiteral("Open"), QStringLiteral("View location")}) {
                const QString what = QString::fromLatin1(c.name) + QStringLiteral(": ") + label;
                const int before = opened(home).size();
                QVERIFY2(press(side, c, label), qPrintable(what));
                QTRY_VERIFY2_WITH_TIMEOUT(opened(home).size() > before, qPrintable(what), kDeliveryMs);
                const QFileInfo target(opened(home).at(before));
                QVERIFY2(target.exists(), qPrintable(what + QLatin1Char(' ') + target.filePath()));
                QVERIFY2(label == QLatin1String("Open") || target.isDir(), qPrintable(what + target.filePath()));
                QTest::qWait(700); // a failure would be shown by now
                QVERIFY2(!shows(side, QStringLiteral("toastText"), QStringLiteral("Cannot open this file")),
                         qPrintable(what));
            }
        }
    }

private slots:
    void init() { PARLIO_SCREEN_REQUIRED(); }

    void aTypedTextAndADroppedFileReachTheOtherWindow() {
        // The folders outlive the LAN, whose end stops every program still writing into them.
        QTemporaryDir senderHome;
        QTemporaryDir receiverHome;
        QTemporaryDir work;
        LanSandbox lan(2, kLinkRate);
        QVERIFY2(lan.isUp(), qPrintable(lan.error()));
        QVERIFY(seedProgram(senderHome, kSenderId, true));
        QVERIFY(seedProgram(receiverHome, kReceiverId, false));
        const QString payload = work.filePath(kFileName);
        QVERIFY(writePayload(payload));

        Session sender(lan, 1, senderHome);
        Session receiver(lan, 2, receiverHome);
        QVERIFY(installOpener(senderHome, sender.environment()));
        QVERIFY(installOpener(receiverHome, receiver.environment()));
        QVERIFY(sender.start());
        QVERIFY(receiver.start());

        // Each finds the other on the LAN; both show their conversation.
        openConversation(sender, kReceiverId);
        QVERIFY(!QTest::currentTestFailed());
        openConversation(receiver, kSenderId);
        QVERIFY(!QTest::currentTestFailed());

        // 1. Typed into the sender's composer, sent with Enter: a bubble on both sides, the field empty.
        QVERIFY(sender.click(QStringLiteral("composerField")));
        QVERIFY(sender.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kTypedText}));
        QTRY_COMPARE_WITH_TIMEOUT(itemText(sender, QStringLiteral("composerField")), kTypedText, kDeliveryMs);
        QVERIFY(sender.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(shows(receiver, QStringLiteral("bubbleTitle"), kTypedText), kDeliveryMs);
        QTRY_VERIFY_WITH_TIMEOUT(shows(sender, QStringLiteral("bubbleTitle"), kTypedText), kDeliveryMs);
        QTRY_VERIFY_WITH_TIMEOUT(itemText(sender, QStringLiteral("composerField")).isEmpty(), kDeliveryMs);
        QTest::qWait(300); // the list's scroll to the new bubble
        QVERIFY(saveBoth(sender, receiver, QStringLiteral("text")));
        checkBubbles(Moment::text, sender, receiver, senderHome, receiverHome);
        QVERIFY(!QTest::currentTestFailed());

        // 2. The file dragged from another window on the sender's display and dropped on its
        // conversation, through the X server's drag and drop.
        dropOn(lan, sender, {payload});
        QVERIFY(!QTest::currentTestFailed());

        // The receiver's file bubble, its progress seen moving before the end, then "Received".
        if (!QTest::qWaitFor([&]() { return shows(sender, QStringLiteral("bubbleTitle"), kFileName); }, kDeliveryMs))
            QFAIL(failureNote(sender, QStringLiteral("drop")).constData());
        QTRY_VERIFY_WITH_TIMEOUT(shows(receiver, QStringLiteral("bubbleTitle"), kFileName), kDeliveryMs);
        static const QRegularExpression percentPattern(QStringLiteral("^(\\d+)%$"));
        QList<int> seen;
        bool shotDuringProgress = false;
        const QString received = QStringLiteral("File · Received");
        const auto progressUntilReceived = [&]() {
            const QRegularExpressionMatch percent =
                percentPattern.match(itemText(receiver, QStringLiteral("progressPercent")));
            if (percent.hasMatch()) {
                const int value = percent.captured(1).toInt();
                if (seen.isEmpty() || seen.last() != value) {
                    seen.append(value);
                }
                if (!shotDuringProgress && value > 0 && value < 100) {
                    shotDuringProgress = saveBoth(sender, receiver, QStringLiteral("progress"));
                }
            }
            return shows(receiver, QStringLiteral("bubbleStatusLine"), received);
        };
        QTRY_VERIFY_WITH_TIMEOUT(progressUntilReceived(), kTransferMs);
        QString percentages;
        for (const int value : seen) {
            percentages += QString::number(value) + QLatin1Char(' ');
        }
        qInfo("receiver's progress: %s", qPrintable(percentages));
        QVERIFY2(shotDuringProgress, qPrintable(percentages));
        // Moving: at least two distinct values under 100 %, never going back.
        QVERIFY2(std::count_if(seen.begin(), seen.end(), [](int v) { return v < 100; }) >= 2, qPrintable(percentages));
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QVERIFY(receiver.probed(QStringLiteral("progressPanel")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(shows(sender, QStringLiteral("bubbleStatusLine"), QStringLiteral("File · Sent")),
                                 kDeliveryMs);
        QTest::qWait(300);
        QVERIFY(saveBoth(sender, receiver, QStringLiteral("received")));

        // Byte for byte the file that was dropped, in the receiver's receive folder.
        const QString landed = receiverHome.filePath(QStringLiteral("Downloads/Parlio/") + kFileName);
        QCOMPARE(QFileInfo(landed).size(), kFileBytes);
        QCOMPARE(ProgramData::sha256Of(landed), ProgramData::sha256Of(payload));

        // 3. The finished file's bubbles offer open and view location on both sides; the text
        // bubbles offer neither.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.probed(QStringLiteral("openButton")).size(), 1, kDeliveryMs);
        QCOMPARE(receiver.probed(QStringLiteral("revealButton")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sender.probed(QStringLiteral("openButton")).size(), 1, kDeliveryMs);
        QCOMPARE(sender.probed(QStringLiteral("revealButton")).size(), 1);
        checkBubbles(Moment::file, sender, receiver, senderHome, receiverHome);
        QVERIFY(!QTest::currentTestFailed());

        // 4. Open and view location with an opener that works, then with one that fails: only
        // the failure says so.
        const QString failure = QStringLiteral("Cannot open this file");
        const auto toastGone = [&]() { return receiver.probed(QStringLiteral("toastText")).isEmpty(); };
        const auto openerSays = [&](const QByteArray& code) {
            return ProgramData::writeFile(receiverHome.filePath(QStringLiteral("opener-exit")), code);
        };
        struct Step {
            const char* button;
            QString target;
            bool works;
        };
        const QString folder = QFileInfo(landed).absolutePath();
        for (const Step& step : {Step{"openButton", landed, true}, Step{"openButton", landed, false},
                                 Step{"revealButton", folder, true}, Step{"revealButton", folder, false}}) {
            QVERIFY(openerSays(step.works ? "0" : "4"));
            QTRY_VERIFY_WITH_TIMEOUT(toastGone(), kDeliveryMs);
            const int before = opened(receiverHome).size();
            QVERIFY(receiver.click(QString::fromLatin1(step.button)));
            QTRY_VERIFY_WITH_TIMEOUT(opened(receiverHome).size() > before, kDeliveryMs);
            QCOMPARE(opened(receiverHome).at(before), step.target);
            if (step.works) {
                QTest::qWait(1500); // a failure would be shown by now
                QVERIFY2(!shows(receiver, QStringLiteral("toastText"), failure), step.button);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(shows(receiver, QStringLiteral("toastText"), failure), kDeliveryMs);
                QVERIFY(receiver.saveShot(QStringLiteral("shows-chat-%1-failed-receiver.png")
                                              .arg(QString::fromLatin1(step.button))));
            }
        }

        QVERIFY(openerSays("0"));

        // 5. Clipboard content: a text copied in the sender's composer, the field emptied, then
        // sent with the composer's clipboard button.
        QVERIFY(sender.click(QStringLiteral("composerField")));
        QVERIFY(sender.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kClipText}));
        QTRY_COMPARE_WITH_TIMEOUT(itemText(sender, QStringLiteral("composerField")), kClipText, kDeliveryMs);
        QVERIFY(sender.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c"),
                                QStringLiteral("BackSpace")}));
        QTRY_VERIFY_WITH_TIMEOUT(itemText(sender, QStringLiteral("composerField")).isEmpty(), kDeliveryMs);
        QVERIFY(sender.click(QStringLiteral("attach_clipboard")));
        checkBubbles(Moment::clipboard, sender, receiver, senderHome, receiverHome);
        QVERIFY(!QTest::currentTestFailed());

        // 6. A folder and two pictures dropped together: the folder's archive and one image group.
        const QString album = work.filePath(kFolderName);
        QVERIFY(QDir().mkpath(album));
        QVERIFY(ProgramData::writeFile(album + QStringLiteral("/notes.txt"), ProgramData::pattern(kSmallBytes, 3)));
        const QString red = work.filePath(QStringLiteral("red.png"));
        const QString blue = work.filePath(QStringLiteral("blue.png"));
        QVERIFY(writePicture(red, QColor(0xD0, 0x30, 0x30)));
        QVERIFY(writePicture(blue, QColor(0x30, 0x50, 0xD0)));
        dropOn(lan, sender, {album, red, blue});
        QVERIFY(!QTest::currentTestFailed());
        checkBubbles(Moment::folderAndImages, sender, receiver, senderHome, receiverHome);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(saveBoth(sender, receiver, QStringLiteral("folder-images")));

        // 7. A file the other way, to the sender, who confirms what it receives: waiting on both
        // sides, then rejected from the sender's bubble.
        const QString declined = work.filePath(kDeclinedName);
        QVERIFY(ProgramData::writeFile(declined, ProgramData::pattern(kSmallBytes, 5)));
        dropOn(lan, receiver, {declined});
        QVERIFY(!QTest::currentTestFailed());
        checkBubbles(Moment::waiting, sender, receiver, senderHome, receiverHome);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(saveBoth(sender, receiver, QStringLiteral("waiting")));
        QVERIFY(sender.click(QStringLiteral("rejectButton")));
        checkBubbles(Moment::declined, sender, receiver, senderHome, receiverHome);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!QFileInfo::exists(senderHome.filePath(QStringLiteral("Downloads/Parlio/") + kDeclinedName)));

        // 8. The receiver goes away: a file dropped for it now is queued, cancelled from its
        // bubble, and never delivered when the two are linked again.
        receiver.stop();
        const QString later = work.filePath(kQueuedName);
        QVERIFY(ProgramData::writeFile(later, ProgramData::pattern(kQueuedBytes, 7)));
        dropOn(lan, sender, {later});
        QVERIFY(!QTest::currentTestFailed());
        if (!QTest::qWaitFor([&]() { return shows(sender, QStringLiteral("bubbleStatusLine"), QStringLiteral("File · Queued")); },
                             kDeliveryMs))
            QFAIL(failureNote(sender, QStringLiteral("queued")).constData());
        QVERIFY(sender.saveShot(QStringLiteral("shows-chat-queued-sender.png")));
        checkBubbles(Moment::queued, sender, receiver, senderHome, receiverHome);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(sender.click(QStringLiteral("cancelButton")));
        QVERIFY(sender.click(QStringLiteral("confirmAction")));
        QTRY_VERIFY_WITH_TIMEOUT(
            shows(sender, QStringLiteral("bubbleStatusLine"), QStringLiteral("File · Cancelled")), kDeliveryMs);
        QTRY_VERIFY_WITH_TIMEOUT(sender.probed(QStringLiteral("cancelButton")).isEmpty(), kDeliveryMs);
        QVERIFY(sender.saveShot(QStringLiteral("shows-chat-queued-cancelled-sender.png")));
        checkBubbles(Moment::cancelled, sender, receiver, senderHome, receiverHome);
        QVERIFY(!QTest::currentTestFailed());

        QVERIFY(receiver.start());
        openConversation(receiver, kSenderId);
        QVERIFY(!QTest::currentTestFailed());
        // Linked again: whatever the queue still held would be sent now.
        QTest::qWait(kQueueDrainMs);
        QVERIFY(!QFileInfo::exists(receiverHome.filePath(QStringLiteral("Downloads/Parlio/") + kQueuedName)));
        QVERIFY(!shows(receiver, QStringLiteral("bubbleTitle"), kQueuedName));
        QVERIFY(shows(sender, QStringLiteral("bubbleStatusLine"), QStringLiteral("File · Cancelled")));
        QVERIFY(saveBoth(sender, receiver, QStringLiteral("queued-relinked")));

        QVERIFY(sender.running());
        QVERIFY(receiver.running());
    }
};

PARLIO_TEST_MAIN_WITH_ROLES(ParlioChatShowsTest)
#include "tst_parlio_chat_shows.moc"
