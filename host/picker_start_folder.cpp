/*
 * Answers with the folder a picker opens in and keeps the latest pick's folder, whose existence is
 * tested at each question, not when stored.
 */
#include "picker_start_folder.h"

#include <QDir>
#include <QFileInfo>

QString PickerStartFolder::folderFor(const QString& asked) const {
    if (!asked.isEmpty()) {
        return asked;
    }
    // A folder removed since the last pick no longer counts.
    return !m_last.isEmpty() && QFileInfo(m_last).isDir() ? m_last : QDir::homePath();
}

void PickerStartFolder::remember(const QStringList& chosen, bool folderPick) {
    if (chosen.isEmpty() || chosen.first().isEmpty()) {
        return;
    }
    const QFileInfo first(chosen.first());
    // A file pick of /a/b/c.txt keeps /a/b; a folder pick of /a/b keeps /a/b itself.
    m_last = folderPick && first.isDir() ? first.absoluteFilePath() : first.absolutePath();
}
