/*
 * Keeps one translator in step with the app's language: the constructor applies the current code
 * at once, and each languageChanged takes the old catalogue out before looking for a new one.
 * m_installed tells whether the application holds the translator now.
 */
#include "app/localization/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include "app/localization/app_texts.h"

namespace {
// Qt's translation files of its base module are named "qtbase_<locale>.qm".
const QString kCatalog = QStringLiteral("qtbase");
} // namespace

ToolkitTranslations::ToolkitTranslations(const AppTexts& texts, QObject* parent) : QObject(parent) {
    apply(texts.languageCode());
    connect(&texts, &AppTexts::languageChanged, this, [this, &texts]() { apply(texts.languageCode()); });
}

ToolkitTranslations::~ToolkitTranslations() {
    if (m_installed) {
        QCoreApplication::removeTranslator(&m_translator);
    }
}

QStringList ToolkitTranslations::folders() {
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath), QStringLiteral("/usr/share/qt6/translations")};
}

void ToolkitTranslations::apply(const QString& languageCode) {
    if (m_installed) {
        QCoreApplication::removeTranslator(&m_translator);
        m_installed = false;
    }
    // Qt's source texts are English already, so a switch from "de" to "en" ends with the removal
    // above.
    if (languageCode.isEmpty() || languageCode == QLatin1String("en")) {
        return;
    }
    // The locale's own fallbacks pick the file: "pt" finds pt_BR, "zh-Hans" finds zh_CN.
    const QLocale locale(languageCode);
    for (const QString& folder : folders()) {
        // The first folder that has a match wins; if none has, m_installed stays false.
        if (m_translator.load(locale, kCatalog, QStringLiteral("_"), folder)) {
            m_installed = QCoreApplication::installTranslator(&m_translator);
            return;
        }
    }
}
