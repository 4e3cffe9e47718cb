#pragma once

#include <QString>

#include "models/transfer_kind.h"

// The kind a picked or dropped path is sent as: a folder is folderZip; otherwise the lower-cased
// extension of the last path component decides (image, video, audio, else file).
TransferKind transferKindForPath(const QString& path, bool isDirectory);
