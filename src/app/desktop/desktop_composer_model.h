#pragma once

#include <QList>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "models/file_drop_event.h"
#include "models/file_selection_kind.h"
#include "models/selected_transfer_file.h"
#include "models/transfer_kind.h"
#include "state/transfers/file_send_outcome.h"
#include "utils/async_guard.h"

class AppTexts;
class BinaryMessenger;
class ComposerSendPort;
class FileDropService;
class QQmlEngine;
class ToastHost;

// What the desktop composer does: sends the typed text, the clipboard, picked and dropped files
// through the state's send operations and reports each outcome as a transient message. It listens
// for dropped files while it exists. Every action takes the contact once when it starts, so
// files still being sent stay with that conversation when another one is shown.
// Not final: QML makes its instances through a type derived from it.
class DesktopComposerModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_DISABLE_COPY_MOVE(DesktopComposerModel)
    Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY contactChanged)
    Q_PROPERTY(bool online READ online WRITE setOnline NOTIFY contactChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
    Q_PROPERTY(bool sendingText READ sendingText NOTIFY busyChanged)
    Q_PROPERTY(bool sendingDrop READ sendingDrop NOTIFY busyChanged)
    Q_PROPERTY(QStringList kindNames READ kindNames CONSTANT)
    // The phone composer sends what is picked only; set before the model is complete.
    Q_PROPERTY(bool takesDrops MEMBER m_takesDrops)
    // The desktop says "failed" when a clipboard send was not accepted; the phone says nothing of
    // how it ended.
    Q_PROPERTY(bool reportsClipboardFailure MEMBER m_reportsClipboardFailure)

public:
    // The "folderPreparing" message stays up at most this long; it is closed when its step ends.
    static constexpr int kFolderPreparingMs = 300'000;

    explicit DesktopComposerModel(QObject* parent = nullptr);
    ~DesktopComposerModel() override;

    // Outside QML: what the engine's root would give it.
    void attach(BinaryMessenger& messenger, ComposerSendPort& port, ToastHost& toasts, const AppTexts& texts);

    QString contactId() const { return m_contactId; }
    void setContactId(const QString& id);
    bool online() const { return m_online; }
    void setOnline(bool online);
    QString text() const { return m_text; }
    void setText(const QString& text);
    bool dragging() const { return m_dragging; }
    bool sendingText() const { return m_sendingText; }
    bool sendingDrop() const { return m_sendingDrop; }
    static QStringList kindNames();

    // Enter: sends the field's text. Ignored while a text send is still under way.
    Q_INVOKABLE void sendText();
    Q_INVOKABLE void sendClipboard();
    // The picker of `selectionKind`, its files sent as `transferKind` (names of the enums).
    Q_INVOKABLE void sendPicked(const QString& transferKind, const QString& selectionKind);
    // An item of the kind menu.
    Q_INVOKABLE void chooseKind(const QString& transferKind);
    Q_INVOKABLE QString kindLabel(const QString& transferKind) const;
    // Shift+Enter: the selection (or the caret) becomes a newline; answers the new caret place.
    Q_INVOKABLE int insertNewline(int selectionStart, int selectionEnd);

    void onFileDropEvent(const FileDropEvent& event);
    // A drop that arrives while an earlier one is being sent waits for it.
    void sendDroppedFiles(const QList<SelectedTransferFile>& files);

    // How a model made by QML finds its services from its engine; set by the app's root.
    static std::function<void(DesktopComposerModel&, QQmlEngine*)>& engineAttacher();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void contactChanged();
    void textChanged();
    void draggingChanged();
    void busyChanged();
    // Files were dropped for this conversation: the shell brings the chats page and it to the front.
    void dropArrived(const QString& contactId);
    // A typed text's send ended; `sent` when it went (or was queued).
    void textSendFinished(bool sent);

private:
    bool isAttached() const { return m_port != nullptr; }
    void toast(const char* key);
    void toastText(const QString& text);
    void showOffline() { toast("peerOfflineCannotSendMessage"); }
    void setDragging(bool dragging);
    // Says that the file (or the group named by its first image) was not sent; a pause or a
    // cancel on its way says nothing. Answers whether the send was queued for a contact that was
    // not online.
    bool noteOutcome(FileSendOutcome outcome, bool wasOnline, const QString& name);
    bool noteOutcome(bool sent, bool wasOnline, const QString& name) {
        return noteOutcome(sent ? FileSendOutcome::accepted : FileSendOutcome::failed, wasOnline, name);
    }
    // The "folderPreparing" message; answers its handle.
    int showPreparing();

    QCoro::Task<> runTextSend(QString contactId, QString text);
    QCoro::Task<> runClipboardSend(QString contactId, bool wasOnline);
    QCoro::Task<> runPickedSend(QString contactId, bool wasOnline, TransferKind kind, FileSelectionKind selection);
    QCoro::Task<> runDrops();

    BinaryMessenger* m_messenger = nullptr;
    ComposerSendPort* m_port = nullptr;
    ToastHost* m_toasts = nullptr;
    const AppTexts* m_texts = nullptr;
    std::unique_ptr<FileDropService> m_drops;

    QString m_contactId;
    bool m_online = false;
    QString m_text;
    bool m_dragging = false;
    bool m_sendingText = false;
    bool m_sendingDrop = false;
    bool m_takesDrops = true;
    bool m_reportsClipboardFailure = true;
    // A drop goes to the conversation shown when it arrived.
    struct WaitingDrop {
        QString contactId;
        bool wasOnline = false;
        QList<SelectedTransferFile> files;
    };
    // Shared with the send that runs, which goes on with it when the model goes.
    struct DropQueue {
        QList<WaitingDrop> waiting;
        bool running = false;
    };
    std::shared_ptr<DropQueue> m_dropQueue = std::make_shared<DropQueue>();
    AliveFlag m_alive;
};
