#pragma once

#include <functional>

#include <QObject>
#include <QQmlPropertyMap>
#include <QString>
#include <QStringList>

// The interface's texts, exposed to QML as the "Texts" singleton. `Texts.s.<key>` is a property
// per key that follows the stored language; t() and the placeholder operations are for code that
// runs on an event (a binding that calls them names Texts.languageCode to follow the language).
class AppTexts final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppTexts)
    Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageChanged)
    Q_PROPERTY(QQmlPropertyMap* s READ strings CONSTANT)

public:
    // The table's text of a key in a language, with its fallbacks (language, English, the key).
    using Lookup = std::function<QString(const QString& languageCode, const QString& key)>;
    using KeyList = std::function<QStringList()>;

    // The localization's lookup and its key list; empty ones restore the built-in table, which
    // holds only the few texts the frame itself shows.
    static void setLookup(Lookup lookup, KeyList keys);
    static QString lookup(const QString& languageCode, const QString& key);
    static QStringList keys();

    explicit AppTexts(QObject* parent = nullptr);

    QString languageCode() const { return m_languageCode; }
    void setLanguageCode(const QString& languageCode);
    QQmlPropertyMap* strings() { return &m_strings; }

    Q_INVOKABLE QString t(const QString& key) const { return lookup(m_languageCode, key); }
    // Replaces every "{name}" of the looked-up text; the inserted values are not looked at again.
    Q_INVOKABLE QString fileSendFailed(const QString& name) const;
    Q_INVOKABLE QString savedTo(const QString& location) const;
    Q_INVOKABLE QString saveAfterReceive(const QString& location) const;
    Q_INVOKABLE QString fromPeer(const QString& peer) const;
    Q_INVOKABLE QString sentTo(const QString& peer) const;
    Q_INVOKABLE QString minutesAgo(qint64 value) const;
    Q_INVOKABLE QString hoursAgo(qint64 value) const;
    Q_INVOKABLE QString daysAgo(qint64 value) const;
    // Counted texts: the form for the count (`total` for the summary), then the placeholders.
    Q_INVOKABLE QString transferFileSummary(qint64 completed, qint64 failed, qint64 total) const;
    Q_INVOKABLE QString imageGroupTitle(qint64 count) const;
    // A label with its number, punctuated as the language writes it.
    Q_INVOKABLE QString connectedCount(qint64 count) const;
    Q_INVOKABLE QString pendingConfirmCount(qint64 count) const;

signals:
    void languageChanged();

private:
    static QString filledText(const QString& source, const QList<std::pair<QString, QString>>& values);
    QString filled(const QString& key, const QList<std::pair<QString, QString>>& values) const;
    QString counted(const QString& key, qint64 count) const;
    void refreshStrings();

    QString m_languageCode;
    QQmlPropertyMap m_strings;
};
