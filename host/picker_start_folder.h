#pragma once

#include <QString>
#include <QStringList>

// Where a picker opens: the folder asked for, else the one the last pick came from, else the
// home folder; never the program's working folder. One is shared by every picker of a window,
// the desktop's own dialog and the toolkit's alike.
class PickerStartFolder final {
public:
    QString folderFor(const QString& asked) const;
    // Remembers where a pick came from: the folder itself for a folder pick, else the first
    // file's folder. An empty pick changes nothing.
    void remember(const QStringList& chosen, bool folderPick);

private:
    QString m_last;
};
