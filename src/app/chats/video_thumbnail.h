#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/desktop/desktop_page_context.h"

// The picture a video message shows: the thumbnail the host renders of its saved file, as an
// image source once it is there ("" until then, and when the host cannot make one). Made in QML
// as "VideoThumbnail" with the message's conversation and id; asks again when they change.
// Not final: QML makes its instances through a subclass.
class VideoThumbnail : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoThumbnail)
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY targetChanged)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY targetChanged)
    // Off while the message has nothing saved to render from.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY targetChanged)
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)

public:
    explicit VideoThumbnail(QObject* parent = nullptr);
    ~VideoThumbnail() override;

    void attach(const DesktopPageContext::Parts& parts);
    void classBegin() override {}
    void componentComplete() override;

    QString contactId() const { return m_contactId; }
    void setContactId(const QString& id);
    QString messageId() const { return m_messageId; }
    void setMessageId(const QString& id);
    bool active() const { return m_active; }
    void setActive(bool active);
    QString source() const { return m_source; }

signals:
    void targetChanged();
    void sourceChanged();

private:
    void request();
    QCoro::Task<void> resolve(QString contactId, QString messageId, int generation);
    void setSource(const QString& source);

    DesktopPageContext::Parts m_parts;
    QString m_contactId;
    QString m_messageId;
    bool m_active = true;
    bool m_complete = false;
    int m_generation = 0; // an answer for an earlier target is dropped
    QString m_source;
};
