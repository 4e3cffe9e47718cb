/*
 * Sorts dropped files into an image group and single sends by the kind of each path.
 */
#include "app/desktop/composer_drop_plan.h"

#include "models/transfer_kind_for_path.h"

ComposerDropPlan ComposerDropPlan::of(const QList<SelectedTransferFile>& files) {
    ComposerDropPlan plan;
    for (const SelectedTransferFile& file : files) {
        const TransferKind kind = transferKindForPath(file.path, file.isDirectory);
        if (kind == TransferKind::image) {
            plan.imageGroup.append(file);
        } else {
            plan.singles.append({file, kind});
        }
    }
    // A document dropped before one photo gives an empty group and the singles photo, document.
    if (plan.imageGroup.size() == 1) {
        plan.singles.prepend({plan.imageGroup.takeFirst(), TransferKind::image});
    }
    return plan;
}
