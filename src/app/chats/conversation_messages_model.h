#pragma once

#include <QList>
#include <QSet>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <optional>

#include "app/chats/keyed_rows_model.h"
#include "state/changes/state_changes.h"
#include "app/desktop/desktop_page_context.h"
#include "models/contact.h"
#include "models/transfer_message.h"
#include "state/history/message_list.h"

class AppState;
class ChatPreviewImages;

// The messages of one conversation, oldest first (or newest first), as its bubbles show them. A progress tick or a
// status change reports its one row, a new message inserts one row, a deletion removes one row
// (the state's change bus folds changes into one pass per frame; only the named rows are read). The rows are
// a copy of the history's list that shares its chunks: taking a conversation, or a list replaced by a
// merge, copies no message, and a replaced list is compared only where it stopped sharing. Made in QML as
// "ConversationMessagesModel" with `contactId`; free of layout sizes so both layouts use it.
// Not final: QML makes its instances through a subclass.
class ConversationMessagesModel : public KeyedRowsModel, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConversationMessagesModel)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY contactIdChanged)
    // Newest first, for a list drawn bottom to top (the phone's); oldest first otherwise.
    Q_PROPERTY(bool reversed READ reversed WRITE setReversed NOTIFY reversedChanged)
    // The conversation's contact by the same field names as the conversation list's rows.
    Q_PROPERTY(QVariantMap contact READ contact NOTIFY contactChanged)

public:
    // Tiles of an image group; the last one shown counts the rest.
    static constexpr int kMaxTiles = 3;

    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        KindRole,   // the kind's name: "text", "image", "video", "audio", "file", "clipboard", "folderZip"
        StatusRole, // the status's name
        OutgoingRole,
        TitleRole,
        TitleSelectableRole, // text and clipboard titles can be selected
        StatusLineRole,
        SavedLineRole, // "savedTo" with the saved location, or ""
        ShowsProgressRole,
        ProgressRole, // 0..1
        PercentTextRole,
        ShowsTipRole, // "keepForegroundTip" while sending or receiving
        CanPauseRole,
        CanResumeRole, // never together with CanPauseRole
        ResumeTextRole,
        CanCancelRole,
        CanShowDetailsRole,
        ShowsDiagnosticsRole, // diagnostics on and the transfer failed, was rejected or cancelled
        CanOpenRole,          // a finished file that can be opened (not while pending)
        AwaitsDecisionRole,   // incoming and pending: receive or reject
        HasActionsRole,       // copy, recall or delete allowed: the menu opens
        IsImageRole,
        IsVideoRole,
        PreviewSourceRole, // the single preview's picture, or ""
        TileSourcesRole,   // the group's tile pictures ("" where none), up to kMaxTiles
        TileCountRole,     // 0 for a single preview
        HiddenCountRole,   // entries beyond the tiles
        ClockTextRole,
        FileNameRole,
        StatusLineWithSizeRole, // the status line with the size in MB after the kind
        CanResendRole,          // an outgoing message the state can send again
        ShowsFileDetailsRole,   // a folder transfer whose files the details list
        ImagesRole,             // every picture of an image message: {name, source}, for a viewer
        TitleCutRole,           // the title shows only the start of a longer text ("show all")
    };
    Q_ENUM(Role)

    // Messages a replaced list may differ by, one range of each, and still change rows in place;
    // past that it resets (a merge, another conversation).
    static constexpr qsizetype kMaxRowsSynced = 2 * MessageList::kChunkSize;

    explicit ConversationMessagesModel(QObject* parent = nullptr);
    ~ConversationMessagesModel() override;

    // Outside QML (tests, the phone): the parts to read and the preview pictures, when there are any.
    void attach(const DesktopPageContext::Parts& parts, ChatPreviewImages* previews = nullptr);
    void classBegin() override {}
    void componentComplete() override;

    QString contactId() const { return m_contactId; }
    void setContactId(const QString& id);
    bool reversed() const { return m_reversed; }
    void setReversed(bool reversed);
    QVariantMap contact() const;

    int count() const override { return static_cast<int>(m_list.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const TransferMessage& messageAt(int row) const { return m_list.at(listIndex(row)); }
    // The rows' list, oldest first whatever the order shown.
    const MessageList& messages() const { return m_list; }
    Q_INVOKABLE int indexOf(const QString& messageId) const;
    // The whole title of a row, for a view that lays it out in pieces; of a long text kept in a
    // file of its own only the start (the view then reads wholeTextFile).
    Q_INVOKABLE QString wholeTitle(const QString& messageId) const;
    // The file a row's long text is kept in; "" when the row holds its text whole.
    Q_INVOKABLE QString wholeTextFile(const QString& messageId) const;

    // The user looks at this conversation (or stopped): only others gain unread messages. What is
    // still viewed when the model goes ends with it.
    Q_INVOKABLE void beginViewing(const QString& contactId);
    Q_INVOKABLE void endViewing(const QString& contactId);
    // Makes this conversation the selected one (a screen that shows it by itself).
    Q_INVOKABLE void select();

    // Rebuilds at once (the state's changes are otherwise folded into the next turn).
    void rebuild();

signals:
    void contactIdChanged();
    void reversedChanged();
    void contactChanged();
    // A new message arrived or was sent, at the newest end (never for a deletion).
    void appended();

private:
    QString pictureOf(const TransferMessage& message, const TransferAttachment& attachment, int entry) const;
    QStringList tileSources(const TransferMessage& message) const;
    QVariantList images(const TransferMessage& message) const;
    QString newestId() const;
    qsizetype listIndex(qsizetype row) const { return m_reversed ? m_list.size() - 1 - row : row; }
    // The rows [first, first + n) of the list's places [at, at + n) in a list of `size`.
    int rowOf(qsizetype at, qsizetype n, qsizetype size) const {
        return static_cast<int>(m_reversed ? size - at - n : at);
    }
    // Where a message of the history's place `at` stands in the rows' list, when it is shown;
    // `reach`: how far the pending changes can have moved it.
    qsizetype shownAt(const QString& id, qsizetype at, qsizetype reach) const;
    void onStateChanges(StateChanges what);
    // Brings the named rows to the history; false when only a whole pass can (a row moved).
    bool updateRows(const QSet<QString>& ids, bool progressOnly);
    // Brings the rows to the list: one range removed and one inserted where the two differ, or a reset.
    void syncTo(const MessageList& next, bool diagnostics);
    void refreshContact();

    DesktopPageContext::Parts m_parts;
    QPointer<AppState> m_state; // the views report viewing as they go, which may be after the state
    ChatPreviewImages* m_previews = nullptr;
    QString m_contactId;
    bool m_reversed = false;
    std::optional<Contact> m_contact;
    QStringList m_viewed; // contacts this model reported as viewed and not yet ended
    MessageList m_list;         // oldest first
    bool m_diagnostics = false; // the transfer diagnostics switch the rows show
};
