#pragma once

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <qcoro/qcorotask.h>

#include "models/contact.h"
#include "models/transfer_message.h"
#include "utils/async_guard.h"

class AppState;
class AppTexts;
class ConfirmationDialog;
class ImageStore;
class ToastHost;

// One conversation of the phone chat screen: its contact and its messages, newest first (row 0 is
// the bottom of the reversed list), with what each bubble shows and the operations its buttons
// and menus run. Rows change in place on every change of the state; a message that arrives is
// inserted, so the list keeps its place. While it is viewing, the conversation counts as read.
// Not final: QML makes its instances through a subclass.
class PhoneChatModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_DISABLE_COPY_MOVE(PhoneChatModel)
    Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY contactChanged)
    Q_PROPERTY(QString name READ name NOTIFY contactChanged)
    Q_PROPERTY(bool online READ online NOTIFY contactChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY contactChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool viewing READ viewing NOTIFY viewingChanged)

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        OutgoingRole,
        KindRole,
        TitleRole,
        StatusLineRole,
        SavedLocationRole,
        ShowsProgressRole,
        ProgressRole,
        PercentTextRole,
        KeepForegroundRole,
        CanPauseRole,
        ResumeKeyRole,
        CanCancelRole,
        CanShowDetailsRole,
        ShowsDiagnosticsRole,
        CanOpenRole,
        ShowsFileRowRole,
        ShowsFileDetailsRole,
        AwaitsConfirmRole,
        CanResendRole,
        ImagesRole,
        FileNameRole,
    };

    explicit PhoneChatModel(QObject* parent = nullptr);
    ~PhoneChatModel() override;

    // Outside QML: what the engine's page context would give it.
    void attach(AppState& state, const AppTexts& texts, ToastHost& toasts, ConfirmationDialog* confirm,
                ImageStore* images = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString contactId() const { return m_contactId; }
    void setContactId(const QString& id);
    QString name() const { return m_contact.name; }
    bool online() const { return m_contact.isOnline; }
    // "offlineCannotSend", "confirmBeforeReceive" or "autoReceiveStatus", in the current language.
    QString subtitle() const;
    int count() const { return int(m_messages.size()); }
    bool viewing() const { return m_viewing; }

    // The screen is shown (after its first frame): selects and views the conversation. Ended when
    // the screen goes, or by endViewing().
    Q_INVOKABLE void beginViewing();
    Q_INVOKABLE void endViewing();

    // A tap on the bubble or "open": answers true when the picture viewer is to open instead.
    Q_INVOKABLE bool open(const QString& messageId);
    Q_INVOKABLE void reveal(const QString& messageId);
    Q_INVOKABLE void accept(const QString& messageId);
    Q_INVOKABLE void reject(const QString& messageId);
    Q_INVOKABLE void resend(const QString& messageId);
    Q_INVOKABLE void pause(const QString& messageId);
    Q_INVOKABLE void resume(const QString& messageId);
    Q_INVOKABLE void cancel(const QString& messageId);
    // The long-press menu's allowed actions: {copy, recall, delete, count}.
    Q_INVOKABLE QVariantMap actionsFor(const QString& messageId) const;
    // A menu choice: "copy", "recall" or "delete".
    Q_INVOKABLE void runAction(const QString& messageId, const QString& action);
    // The picture viewer's save: all of the message's pictures; savingChanged() around it.
    Q_INVOKABLE void saveToPhotos(const QString& messageId);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void contactChanged();
    void countChanged();
    void viewingChanged();
    void detailsRequested(const QString& messageId);
    void savingChanged(bool saving);

private:
    void refresh();
    const TransferMessage* find(const QString& id) const;
    QVariant roleValue(const TransferMessage& message, int role) const;
    void toastKey(const char* key);
    void toastText(const QString& text);
    QCoro::Task<> runOpen(TransferMessage message);
    QCoro::Task<> runReveal(TransferMessage message);
    QCoro::Task<> runResend(TransferMessage message);
    QCoro::Task<> runCancel(TransferMessage message);
    QCoro::Task<> runRecall(TransferMessage message);
    QCoro::Task<> runDelete(TransferMessage message);
    void runSave(const TransferMessage& message);

    AppState* m_state = nullptr;
    const AppTexts* m_texts = nullptr;
    ToastHost* m_toasts = nullptr;
    ConfirmationDialog* m_confirm = nullptr;
    ImageStore* m_images = nullptr;
    QString m_contactId;
    Contact m_contact;
    QVector<TransferMessage> m_messages; // newest first
    bool m_viewing = false;
    QString m_viewedId;
    AliveFlag m_alive;
};
