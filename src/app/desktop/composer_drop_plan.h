#pragma once

#include <QList>

#include "models/selected_transfer_file.h"

// How one drop is sent: two or more images as one group, then every other entry on its own in
// drop order; a single image is sent first among the single entries.
struct ComposerDropPlan {
    QList<SelectedTransferFile> imageGroup;
    QList<SelectedTransferItem> singles;

    static ComposerDropPlan of(const QList<SelectedTransferFile>& files);
};
