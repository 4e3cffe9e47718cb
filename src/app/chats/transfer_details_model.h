#pragma once

#include <QList>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <optional>

#include "app/chats/keyed_rows_model.h"
#include "app/desktop/desktop_page_context.h"
#include "models/transfer_file_record.h"
#include "models/transfer_message.h"

class AppTexts;

// The files of one folder transfer as the details sheet lists them; a file's progress changes its
// row in place.
class TransferDetailsFiles final : public KeyedRowsModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferDetailsFiles)

public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        SizeTextRole,
        StatusRole,      // the file status's name
        StatusLabelRole, // "fileStatusPending", "fileStatusTransferring", ... in the current language
    };
    Q_ENUM(Role)

    explicit TransferDetailsFiles(QObject* parent = nullptr) : KeyedRowsModel(parent) {}

    void setTexts(const AppTexts* texts) { m_texts = texts; }
    void setFiles(const QList<TransferFileRecord>& files);
    void languageChanged();

    int count() const override { return static_cast<int>(m_files.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const AppTexts* m_texts = nullptr;
    QList<TransferFileRecord> m_files;
};

// The details sheet of one transfer message, looked up again by id on every change of the state so
// it follows the transfer; when the message is gone it says `closed`. Made in QML as
// "TransferDetailsModel" with `contactId` and `messageId`; free of layout sizes so both layouts
// use it.
// Not final: QML makes its instances through a subclass.
class TransferDetailsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferDetailsModel)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY targetChanged)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY targetChanged)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString peerId READ peerId NOTIFY changed)
    Q_PROPERTY(bool diagnosticsShown READ diagnosticsShown NOTIFY changed)
    Q_PROPERTY(bool hasFolderFiles READ hasFolderFiles NOTIFY changed)
    Q_PROPERTY(QString singleTitle READ singleTitle NOTIFY changed)
    Q_PROPERTY(QString singleSizeText READ singleSizeText NOTIFY changed)
    Q_PROPERTY(QString singleStatusLabel READ singleStatusLabel NOTIFY changed)
    Q_PROPERTY(TransferDetailsFiles* files READ files CONSTANT)

public:
    explicit TransferDetailsModel(QObject* parent = nullptr);
    ~TransferDetailsModel() override;

    void attach(const DesktopPageContext::Parts& parts);
    void classBegin() override {}
    void componentComplete() override;

    QString contactId() const { return m_contactId; }
    void setContactId(const QString& id);
    QString messageId() const { return m_messageId; }
    void setMessageId(const QString& id);

    bool found() const { return m_message.has_value(); }
    const std::optional<TransferMessage>& message() const { return m_message; }
    QString subtitle() const;
    QString summary() const;
    QString fileName() const;
    QString peerId() const { return m_message ? m_message->contactId : QString(); }
    bool diagnosticsShown() const { return m_diagnostics; }
    bool hasFolderFiles() const { return m_message && !m_message->folderFiles.isEmpty(); }
    QString singleTitle() const;
    QString singleSizeText() const;
    QString singleStatusLabel() const;
    TransferDetailsFiles* files() const { return m_files; }

    // Completed, failed and total files; a message without folder files counts its own status.
    struct Counts {
        int completed = 0;
        int failed = 0;
        int total = 0;
        bool operator==(const Counts&) const = default;
    };
    static Counts countsFor(const TransferMessage& message);
    // The single row's size: KB up to 1048575 bytes, MB from there (one decimal, a half up).
    static QString singleSizeText(std::int64_t bytes);
    // The label key of a single file message's status.
    static QString singleStatusKey(TransferStatus status);
    static QString fileStatusKey(TransferFileStatus status);

    // Looks the message up again at once (otherwise on the next turn after a change).
    void refresh();

signals:
    void targetChanged();
    void changed();
    // The message is no longer there: the sheet goes.
    void closed();

private:
    QString t(const QString& key) const;
    void scheduleRefresh();

    DesktopPageContext::Parts m_parts;
    QString m_contactId;
    QString m_messageId;
    std::optional<TransferMessage> m_message;
    bool m_diagnostics = false;
    bool m_refreshScheduled = false;
    TransferDetailsFiles* m_files = nullptr;
};
