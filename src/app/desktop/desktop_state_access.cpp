/*
 * Binds every operation to the given state by reference, so the returned struct and its copies
 * must not be called once that state is gone.
 */
#include "app/desktop/desktop_state_access.h"

#include "state/app_state.h"

DesktopStateAccess DesktopStateAccess::forState(AppState& state) {
    DesktopStateAccess access;
    access.storageSnapshot = [&state]() { return state.storageSnapshot(); };
    access.clearCache = [&state]() { return state.clearCache(); };
    access.openMessageFile = [&state](TransferMessage message) { return state.openMessageFile(std::move(message)); };
    access.savedLocationLabelFor = [&state](const TransferMessage& message) {
        return state.savedLocationLabelFor(message);
    };
    return access;
}
