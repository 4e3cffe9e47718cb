#pragma once

#include <QString>
#include <optional>

// Received files never overwrite each other: a name that is taken in its folder gets a blank
// and a counter in round brackets before its extension ("report (1).pdf").
namespace UniqueFile {

// How many counters are tried before the folder is taken to be unusable.
inline constexpr int kMaxCounter = 100000;

// A name from elsewhere made one path segment: "/", "\" and ":" become "_".
QString withSafeSeparators(QString name);

// The name with " (N)" put before its extension; N = 0 gives the name itself.
QString candidateName(const QString& name, int counter);

// Creates an empty file under the first free name in `folder` (created exclusively, so two
// callers never get the same one) and returns its path; none when no file could be created.
std::optional<QString> reserve(const QString& folder, const QString& name);

} // namespace UniqueFile
