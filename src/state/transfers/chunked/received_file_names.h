#pragma once

#include <QFile>
#include <QString>
#include <memory>
#include <optional>

// Names and files of received files, chunked and inline alike.
namespace ReceivedFileNames {

// Tries of numbered names before creating a file gives up.
inline constexpr int kMaxUniqueTries = 10000;

// The peer's name with "/", "\" and ":" replaced by "_"; none for a name that stays "", "." or
// "..", which would name the folder itself or its parent.
std::optional<QString> sanitize(const QString& name);

// The first free path of `name` in `folder`: the name itself, then "base (1).ext", "base (2).ext"...
// The extension starts at the last "."; a name whose only "." is its first character has none.
QString uniqueFile(const QString& folder, const QString& name);

// Creates the folder with its parents and a new empty file of a unique name in it, never opening
// a file that is already there (a dangling link in the way included). Null on failure.
std::unique_ptr<QFile> createUnique(const QString& folder, const QString& name);

} // namespace ReceivedFileNames
