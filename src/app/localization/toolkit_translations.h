#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>

class AppTexts;

// The toolkit's own texts (the file pickers' buttons, labels and columns) in the interface
// language: Qt's translation of its base module, installed on the application and replaced at
// every language switch. A language Qt has no translation for keeps the toolkit's English.
class ToolkitTranslations final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolkitTranslations)

public:
    ToolkitTranslations(const AppTexts& texts, QObject* parent);
    ~ToolkitTranslations() override;

    // Whether a translation was found for the current language.
    bool loaded() const { return m_installed; }
    // The folders searched, in order: Qt's own translations folder first.
    static QStringList folders();

private:
    void apply(const QString& languageCode);

    QTranslator m_translator;
    bool m_installed = false;
};
