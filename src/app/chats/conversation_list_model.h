#pragma once

#include <QList>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/chats/keyed_rows_model.h"
#include "app/desktop/desktop_page_context.h"
#include "models/contact.h"
#include "models/transfer_message.h"
#include "utils/async_guard.h"

class Clock;

// The conversations, most recent activity first (the state's order), one row per contact with
// its last message, unread count and link state, and which one is shown: the selected contact, or
// the most recent one while nothing is selected. Rows change in place as the state changes (one
// rebuild per announcement of the state's change bus, never for a progress tick). Made in QML as "ConversationListModel"; free of layout
// sizes so both layouts use it.
// Not final: QML makes its instances through a subclass.
class ConversationListModel : public KeyedRowsModel, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConversationListModel)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString shownContactId READ shownContactId NOTIFY shownContactChanged)
    // The shown contact's fields by the role names ("name", "online", ...), read fresh on every change.
    Q_PROPERTY(QVariantMap shownContact READ shownContact NOTIFY shownContactChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY countChanged)

public:
    static constexpr int kRefreshTimesMs = 60 * 1000; // relative times move by the minute

    enum Role {
        ContactIdRole = Qt::UserRole + 1,
        NameRole,
        AvatarAssetRole,
        AvatarImageRole,
        PlatformRole,
        DeviceNameRole,
        SignatureRole,
        OnlineRole,
        LinkStateRole, // the name: "disconnected", "connecting", "connected", "failed"
        TrustedRole,
        HasMessageRole,
        PreviewRole, // the last message's preview, else the connection subtitle
        LastMessageTimeRole,
        TimeTextRole,
        UnreadCountRole,
        SelectedRole, // this conversation is the shown one
        LinkTextRole, // the link state's words ("connected", ...)
    };
    Q_ENUM(Role)

    struct Row {
        Contact contact;
        std::optional<TransferMessage> last;
        int unread = 0;
        DateTime activity;
        bool selected = false;
        bool operator==(const Row&) const = default;
    };

    explicit ConversationListModel(QObject* parent = nullptr);
    ~ConversationListModel() override;

    // Outside QML (tests, the phone): the parts to read; `clock` for relative times (default: system).
    void attach(const DesktopPageContext::Parts& parts, const Clock* clock = nullptr);
    void classBegin() override {}
    void componentComplete() override;

    int count() const override { return static_cast<int>(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString shownContactId() const { return m_shownContactId; }
    QVariantMap shownContact() const;
    bool empty() const { return m_rows.isEmpty(); }
    const QList<Row>& rows() const { return m_rows; }
    Q_INVOKABLE int indexOf(const QString& contactId) const;

    // A tap on a row: selects it, then connects unless the link is up or on its way.
    static bool tapConnects(PeerLinkState state) {
        return state == PeerLinkState::disconnected || state == PeerLinkState::failed;
    }
    Q_INVOKABLE void openConversation(const QString& contactId);
    // The row menu's texts and actions.
    Q_INVOKABLE QString trustActionText(const QString& contactId) const;
    Q_INVOKABLE void toggleTrust(const QString& contactId);
    // Asks first; only the dialog's "delete" deletes.
    Q_INVOKABLE void deleteConversation(const QString& contactId);
    QCoro::Task<void> confirmDelete(QString contactId);

    // Rebuilds at once (the state's changes are otherwise folded into the next turn).
    void rebuild();

signals:
    void shownContactChanged();

private:
    QString t(const char* key) const;
    QString connectionSubtitle(PeerLinkState state) const;

    DesktopPageContext::Parts m_parts;
    const Clock* m_clock = nullptr;
    QList<Row> m_rows;
    QString m_shownContactId;
    std::optional<Contact> m_shownContact;
    QTimer m_minuteTimer;
    AliveFlag m_alive;
};
