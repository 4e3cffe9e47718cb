#pragma once

#include <QString>

// A local path may be a reference into a phone platform's content provider ("content://") or the
// system photo library ("photos://") rather than a file. References are never deleted, remapped or
// opened as files.
inline bool isLocalPathReference(const QString& path) {
    return path.startsWith(QLatin1String("content://")) || path.startsWith(QLatin1String("photos://"));
}
