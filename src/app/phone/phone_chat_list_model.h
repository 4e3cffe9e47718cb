#pragma once

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QVector>

#include <qcoro/qcorotask.h>

#include "models/contact.h"
#include "utils/async_guard.h"

class AppState;
class AppTexts;
class Clock;
class ConfirmationDialog;

// The phone chats tab: one row per conversation contact, most recent activity first, rebuilt
// from the state on every change with its rows changed in place. Made by QML, it finds the state
// through the page context of its engine.
// Not final: QML makes its instances through a subclass.
class PhoneChatListModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_DISABLE_COPY_MOVE(PhoneChatListModel)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)

public:
    enum Role {
        ContactIdRole = Qt::UserRole + 1,
        NameRole,
        AvatarAssetRole,
        AvatarImageRole,
        PlatformRole,
        OnlineRole,
        ConnectedRole,
        TrustedRole,
        LinkTextRole,
        PreviewRole,
        TimeTextRole,
        UnreadRole,
    };
    static constexpr int kTimeRefreshMs = 60 * 1000; // relative times move by the minute

    explicit PhoneChatListModel(QObject* parent = nullptr);

    // Outside QML: what the engine's page context would give it.
    void attach(AppState& state, const AppTexts& texts, ConfirmationDialog* confirm, const Clock& clock);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool scanning() const;

    // A tap: connects when the contact is neither connected nor connecting (without waiting),
    // selects the conversation, and answers the id the chat screen opens for.
    Q_INVOKABLE QString open(int row);
    Q_INVOKABLE void toggleTrust(int row);
    // Asks first; deletes only on yes and while the list still exists.
    Q_INVOKABLE void deleteConversation(int row);
    // The link state's text key of a contact.
    static QString linkTextKey(PeerLinkState state);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void scanningChanged();

private:
    struct Row {
        Contact contact;
        QString preview;
        QString timeText;
        int unread = 0;
    };
    void refresh();
    Row rowFor(const Contact& contact) const;
    QCoro::Task<> confirmDelete(QString id);

    AppState* m_state = nullptr;
    const AppTexts* m_texts = nullptr;
    ConfirmationDialog* m_confirm = nullptr;
    const Clock* m_clock = nullptr;
    QVector<Row> m_rows;
    bool m_scanning = false;
    QTimer m_timeRefresh;
    AliveFlag m_alive;
};
