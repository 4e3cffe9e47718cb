/*
 * Sends the composer's text, the clipboard, picked files and dropped files through a
 * ComposerSendPort and reports the results as toasts. attach supplies the port, the messenger and
 * the texts that the sends need. Each send is a coroutine that gets the contact id as it was at
 * the start, so a switch of contact meanwhile does not redirect it. After a co_await the model may
 * be gone, so its members are used only while the token from m_alive holds. Text sends exclude one
 * another, while drops wait in a queue that can outlive the model.
 */
#include "app/desktop/desktop_composer_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <utility>

#include "app/desktop/composer_drop_plan.h"
#include "app/desktop/composer_send_port.h"
#include "app/localization/app_texts.h"
#include "app/views/toast_host.h"
#include "services/device/crash_reporting_service.h"
#include "services/host_channels/file_drop_service.h"
#include "services/host_channels/file_selection_service.h"
#include "app/shared_format.h"

namespace {

// A name that matches no selection kind gives nullopt, which makes sendPicked do nothing.
std::optional<FileSelectionKind> selectionKindFromName(const QString& name) {
    for (const auto value : kFileSelectionKindValues) {
        if (fileSelectionKindName(value) == name)
            return value;
    }
    return std::nullopt;
}

// "kindFolderZip" for folderZip: the text key of a kind's label.
QString kindLabelKey(const QString& kindName) {
    return QStringLiteral("kind") + kindName.left(1).toUpper() + kindName.mid(1);
}

} // namespace

DesktopComposerModel::DesktopComposerModel(QObject* parent) : QObject(parent) {}

DesktopComposerModel::~DesktopComposerModel() {
    // Cleared first, so a send still waiting on the port finds its token false and leaves the
    // model alone.
    m_alive.clear();
    if (m_drops)
        m_drops->dispose();
}

// Holds the one hook that connects models made by QML to their services. It is returned by
// reference so it can be set; while it is empty, componentComplete attaches nothing.
std::function<void(DesktopComposerModel&, QQmlEngine*)>& DesktopComposerModel::engineAttacher() {
    static std::function<void(DesktopComposerModel&, QQmlEngine*)> attacher;
    return attacher;
}

void DesktopComposerModel::componentComplete() {
    if (engineAttacher())
        engineAttacher()(*this, qmlEngine(this));
}

// Keeps plain pointers and owns none of the arguments. The port has to outlive even the model,
// because picked and dropped files go on being sent after the model is gone.
void DesktopComposerModel::attach(BinaryMessenger& messenger, ComposerSendPort& port, ToastHost& toasts,
                                  const AppTexts& texts) {
    m_messenger = &messenger;
    m_port = &port;
    m_toasts = &toasts;
    m_texts = &texts;
    if (!m_takesDrops)
        return;
    m_drops = std::make_unique<FileDropService>(messenger);
    // Connected before start, so an event that arrives right away is not missed.
    connect(m_drops.get(), &FileDropService::events, this, &DesktopComposerModel::onFileDropEvent);
    m_drops->start();
}

void DesktopComposerModel::setContactId(const QString& id) {
    if (id == m_contactId)
        return;
    m_contactId = id;
    emit contactChanged();
}

void DesktopComposerModel::setOnline(bool online) {
    if (online == m_online)
        return;
    m_online = online;
    emit contactChanged();
}

void DesktopComposerModel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

void DesktopComposerModel::setDragging(bool dragging) {
    if (dragging == m_dragging)
        return;
    m_dragging = dragging;
    emit draggingChanged();
}

QStringList DesktopComposerModel::kindNames() {
    QStringList names;
    for (const auto kind : kTransferKindValues)
        names << transferKindName(kind);
    return names;
}

QString DesktopComposerModel::kindLabel(const QString& transferKind) const {
    return m_texts ? m_texts->t(kindLabelKey(transferKind)) : transferKind;
}

void DesktopComposerModel::toastText(const QString& text) {
    if (m_toasts)
        m_toasts->show(text);
}

void DesktopComposerModel::toast(const char* key) {
    if (m_texts)
        toastText(m_texts->t(QString::fromLatin1(key)));
}

// Answers whether the file counts as queued: it was accepted and the contact was offline when the
// send began. A failure shows a message with the name; an outcome that is neither failed nor
// accepted shows none and answers false.
bool DesktopComposerModel::noteOutcome(FileSendOutcome outcome, bool wasOnline, const QString& name) {
    if (outcome == FileSendOutcome::failed)
        toastText(m_texts->fileSendFailed(name));
    return outcome == FileSendOutcome::accepted && !wasOnline;
}

// Answers the toast's id, which the caller needs to close it before its time is up.
int DesktopComposerModel::showPreparing() {
    return m_toasts->show(m_texts->t(QStringLiteral("folderPreparing")), kFolderPreparingMs);
}

int DesktopComposerModel::insertNewline(int selectionStart, int selectionEnd) {
    int caret = 0;
    setText(SharedFormat::insertNewline(m_text, selectionStart, selectionEnd, &caret));
    return caret;
}

void DesktopComposerModel::sendText() {
    if (!isAttached() || m_sendingText)
        return;
    // Trimming only decides whether there is something to send; the text itself goes out with its
    // outer spaces, unlike the clipboard's.
    if (m_text.trimmed().isEmpty()) {
        toast("noContentSelected");
        return;
    }
    runTextSend(m_contactId, m_text);
}

// The arguments are taken by value because they live on in the coroutine after the caller has
// returned.
QCoro::Task<> DesktopComposerModel::runTextSend(QString contactId, QString text) {
    const auto alive = m_alive.token();
    // A QCoro task runs at once up to its first suspension, so this is set before sendText returns
    // and a second call is turned away.
    m_sendingText = true;
    emit busyChanged();
    bool sent = false;
    // An exception from the port counts as a send that was not accepted.
    try {
        auto send = m_port->sendText(contactId, text);
        sent = co_await send;
    } catch (...) {
        sent = false;
    }
    // Everything below touches members, so a model that went during the send ends here.
    if (!alive)
        co_return;
    m_sendingText = false;
    emit busyChanged();
    if (sent) {
        // Only what was sent goes; text typed meanwhile stays.
        if (m_text == text)
            setText(QString());
    } else {
        showOffline();
    }
    // Comes after the text was cleared and busy was reset, so a handler sees the final state.
    emit textSendFinished(sent);
}

void DesktopComposerModel::sendClipboard() {
    if (!isAttached())
        return;
    runClipboardSend(m_contactId, m_online);
}

QCoro::Task<> DesktopComposerModel::runClipboardSend(QString contactId, bool wasOnline) {
    // An offline contact is refused before the clipboard is read.
    if (!wasOnline) {
        showOffline();
        co_return;
    }
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    if (text.isEmpty()) {
        toast("clipboardEmpty");
        co_return;
    }
    const auto alive = m_alive.token();
    bool sent = false;
    try {
        auto send = m_port->sendKind(contactId, text);
        sent = co_await send;
    } catch (...) {
        sent = false;
    }
    if (alive && !sent && m_reportsClipboardFailure)
        toast("failed");
}

void DesktopComposerModel::chooseKind(const QString& transferKind) {
    const auto kind = transferKindFromName(transferKind);
    if (!kind)
        return;
    // This check covers text as well, while sendText called directly has none and leaves an
    // offline contact to the port.
    if (!m_online) {
        showOffline();
        return;
    }
    switch (*kind) {
    case TransferKind::text:
        sendText();
        return;
    case TransferKind::clipboard:
        sendClipboard();
        return;
    // A folder is picked with the directory selection. For the remaining kinds the transfer kind's
    // name doubles as the selection's name.
    case TransferKind::folderZip:
        sendPicked(transferKind, fileSelectionKindName(FileSelectionKind::directory));
        return;
    default:
        sendPicked(transferKind, transferKind);
        return;
    }
}

void DesktopComposerModel::sendPicked(const QString& transferKind, const QString& selectionKind) {
    const auto kind = transferKindFromName(transferKind);
    const auto selection = selectionKindFromName(selectionKind);
    if (!isAttached() || !kind || !selection)
        return;
    runPickedSend(m_contactId, m_online, *kind, *selection);
}

QCoro::Task<> DesktopComposerModel::runPickedSend(QString contactId, bool wasOnline, TransferKind kind,
                                                  FileSelectionKind selection) {
    // What is picked is sent even when the view goes meanwhile; only the messages need it.
    // Nothing of the model is touched unless `alive`.
    const auto alive = m_alive.token();
    // Copied out of the model while it is certain to exist, since the sends below may run after it
    // is gone.
    ComposerSendPort* const port = m_port;
    const QPointer<ToastHost> toasts(m_toasts);
    // 0 means that no message was shown.
    int preparing = 0;
    if (selection == FileSelectionKind::directory)
        preparing = showPreparing();
    QList<SelectedTransferFile> files;
    bool failed = false;
    try {
        const FileSelectionService picker(*m_messenger);
        auto picking = picker.pickFiles(selection);
        files = co_await picking;
    } catch (...) {
        // The picker could not be opened: nothing to send, and no message of its own.
        failed = true;
        CrashReportingService::recordError(std::current_exception());
    }
    // The message covers the time the picker is open, however it ends.
    if (preparing != 0 && toasts)
        toasts->close(preparing);
    if (failed)
        co_return;
    if (files.isEmpty()) {
        if (alive)
            toast("noContentSelected");
        co_return;
    }
    bool queued = false;
    // Two or more images go as one group, as in a drop, and a failure names the first of them. A
    // single image takes the loop below.
    if (kind == TransferKind::image && files.size() >= 2) {
        auto send = port->sendImageGroup(contactId, files);
        const bool sent = co_await send;
        if (!alive)
            co_return;
        queued = noteOutcome(sent, wasOnline, files.first().name);
    } else {
        // The loop goes on without the model: if the view closes during the first of three files,
        // the other two are still sent and only their messages are left out.
        for (const SelectedTransferFile& file : files) {
            auto send = port->sendFile(contactId, file, kind);
            const FileSendOutcome sent = co_await send;
            // noteOutcome stands before the || on purpose: the other way round, one queued file
            // would skip the call for the files after it and hide their failures.
            if (alive)
                queued = noteOutcome(sent, wasOnline, file.name) || queued;
        }
    }
    // One message for the whole selection, however many of its files were queued.
    if (queued && alive)
        toast("fileQueuedForLanDelivery");
}

void DesktopComposerModel::onFileDropEvent(const FileDropEvent& event) {
    switch (event.type) {
    case FileDropEventType::enter:
        setDragging(true);
        return;
    case FileDropEventType::exit:
        setDragging(false);
        return;
    // A drop ends the dragging state itself and does not wait for an exit event.
    case FileDropEventType::drop:
        setDragging(false);
        sendDroppedFiles(event.files);
        return;
    }
}

void DesktopComposerModel::sendDroppedFiles(const QList<SelectedTransferFile>& files) {
    if (!isAttached() || files.isEmpty())
        return;
    emit dropArrived(m_contactId);
    // The contact and its online state are stored as they are now, so a drop that waits behind
    // another still goes to the contact it was dropped on.
    m_dropQueue->waiting.append({m_contactId, m_online, files});
    // One runDrops at a time: a running one picks up the new entry in its loop, which keeps the
    // drops in order.
    if (!m_dropQueue->running)
        runDrops();
}

QCoro::Task<> DesktopComposerModel::runDrops() {
    // Every dropped file is sent even when the view goes meanwhile; only the messages need it.
    // Nothing of the model is touched unless `alive`.
    const auto alive = m_alive.token();
    // Sharing the queue keeps it and its waiting drops alive after the model is gone.
    const std::shared_ptr<DropQueue> drops = m_dropQueue;
    ComposerSendPort* const port = m_port;
    const QPointer<ToastHost> toasts(m_toasts);
    drops->running = true;
    m_sendingDrop = true;
    emit busyChanged();
    // Drops that arrive while one is sent wait here and follow in order.
    while (!drops->waiting.isEmpty()) {
        // Taken off the queue before it is sent, so a drop that fails is not tried again.
        const WaitingDrop drop = drops->waiting.takeFirst();
        const ComposerDropPlan plan = ComposerDropPlan::of(drop.files);
        bool queued = false;
        // Declared outside the try so that the catch can close a message left open.
        int preparing = 0;
        try {
            // The plan turns a lone image into a single, so the group holds either nothing or at
            // least two.
            if (plan.imageGroup.size() >= 2) {
                auto send = port->sendImageGroup(drop.contactId, plan.imageGroup);
                const bool sent = co_await send;
                if (alive)
                    queued = noteOutcome(sent, drop.wasOnline, plan.imageGroup.first().name);
            }
            for (const SelectedTransferItem& item : plan.singles) {
                // For a folder the message covers the whole send.
                if (item.kind == TransferKind::folderZip && alive)
                    preparing = showPreparing();
                auto send = port->sendFile(drop.contactId, item.file, item.kind);
                const FileSendOutcome sent = co_await send;
                // Closed after each folder and set back to 0, so neither the next item nor the
                // catch closes the same message again.
                if (preparing != 0 && toasts)
                    toasts->close(std::exchange(preparing, 0));
                if (alive)
                    queued = noteOutcome(sent, drop.wasOnline, item.file.name) || queued;
            }
        } catch (...) {
            // A failed drop never blocks the ones after it.
            if (preparing != 0 && toasts)
                toasts->close(preparing);
            CrashReportingService::recordError(std::current_exception());
        }
        if (queued && alive)
            toast("fileQueuedForLanDelivery");
    }
    // Reset even when the model is gone, because the flag belongs to the shared queue. Nothing is
    // awaited between the loop's last check and this line, so no drop can slip in and stay
    // waiting.
    drops->running = false;
    if (!alive)
        co_return;
    m_sendingDrop = false;
    emit busyChanged();
}
