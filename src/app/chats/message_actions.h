#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/desktop/desktop_page_context.h"
#include "models/transfer_message.h"
#include "utils/async_guard.h"

class AppState;

// What a bubble's controls and its action menu do, each through one state operation. Every action
// takes the message by id from the state when it starts and carries on with that message, so a
// confirmed deletion runs even when its bubble has gone meanwhile, unless `deleteAfterClose` is
// off (the phone: a deletion confirmed after its chat screen closed deletes nothing). Transient
// messages appear only while `shown` (the view that asked is still on screen). Made in QML as
// "MessageActions"; free of layout sizes so both layouts use it.
// Not final: QML makes its instances through a subclass.
class MessageActions : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageActions)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool shown MEMBER m_shown NOTIFY shownChanged)
    Q_PROPERTY(bool deleteAfterClose MEMBER m_deleteAfterClose NOTIFY deleteAfterCloseChanged)
    // Pictures are being saved to the photo library.
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    // A longer text to copy is trimmed on a worker (one kept whole by an older history runs to
    // millions of characters).
    static constexpr qsizetype kTrimOnLoopChars = 65'536;

    explicit MessageActions(QObject* parent = nullptr);
    ~MessageActions() override;

    void attach(const DesktopPageContext::Parts& parts);
    void classBegin() override {}
    void componentComplete() override;

    // The menu entries allowed for the message now, in order: "copy", "recall", "delete".
    static QStringList menuEntries(const AppState& state, const TransferMessage& message);

    // Opens the menu of a message: answers its entries (none: no menu) and keeps the message
    // for the choice.
    Q_INVOKABLE QStringList openMenu(const QString& contactId, const QString& messageId);
    // The menu closed with this choice ("" for none).
    Q_INVOKABLE void choose(const QString& action);

    Q_INVOKABLE void open(const QString& contactId, const QString& messageId);
    Q_INVOKABLE void reveal(const QString& contactId, const QString& messageId);
    Q_INVOKABLE void accept(const QString& contactId, const QString& messageId);
    Q_INVOKABLE void reject(const QString& contactId, const QString& messageId);
    Q_INVOKABLE void pause(const QString& contactId, const QString& messageId);
    Q_INVOKABLE void resume(const QString& contactId, const QString& messageId);
    // Asks first; only the dialog's "cancelTransfer" cancels.
    Q_INVOKABLE void cancel(const QString& contactId, const QString& messageId);
    // Sends an outgoing message again; a failure says whether the file left its place.
    Q_INVOKABLE void resend(const QString& contactId, const QString& messageId);
    // Saves all of an image message's pictures to the photo library.
    Q_INVOKABLE void saveToPhotos(const QString& contactId, const QString& messageId);
    bool saving() const { return m_saving; }

    QCoro::Task<void> copy(TransferMessage message);
    QCoro::Task<void> recall(TransferMessage message);
    QCoro::Task<void> remove(TransferMessage message);
    QCoro::Task<void> openFile(TransferMessage message, bool reveal);
    QCoro::Task<void> confirmCancel(TransferMessage message);
    QCoro::Task<void> sendAgain(TransferMessage message);
    QCoro::Task<void> saveImage(TransferMessage message);

signals:
    void shownChanged();
    void deleteAfterCloseChanged();
    void savingChanged();

private:
    std::optional<TransferMessage> find(const QString& contactId, const QString& messageId) const;
    QString t(const char* key) const;
    void toast(const char* key);
    void toastText(const QString& text);

    DesktopPageContext::Parts m_parts;
    std::optional<TransferMessage> m_menuMessage;
    bool m_shown = true;
    bool m_deleteAfterClose = true;
    bool m_saving = false;
    AliveFlag m_alive;
};
