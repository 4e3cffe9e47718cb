#pragma once

#include <QFlags>

// What changed in the state, as its change bus announces it: each view model listens only to the
// parts it shows.
enum class StateChange : unsigned {
    messages = 1u << 0,    // messages were added, removed or changed (which: the bus's sets)
    progress = 1u << 1,    // byte counts of running transfers (which: the bus's sets)
    contacts = 1u << 2,    // contacts, conversations, selection, trust, unread counts
    peers = 1u << 3,       // discovered peers, link states, scanning, the LAN services
    settings = 1u << 4,    // language, theme, diagnostics, receive folders
    profile = 1u << 5,     // this device's own profile
    counts = 1u << 6,      // unread, pending, failed and notification counts
    storage = 1u << 7,     // storage figures and the files of messages on this device
    webTransfer = 1u << 8, // the browser-transfer session
    files = 1u << 9,       // stored messages' files were found again, moved or restored
};
Q_DECLARE_FLAGS(StateChanges, StateChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(StateChanges)

// Everything: a whole-state event (the history loaded, a language switch).
inline constexpr StateChanges kEveryStateChange = StateChanges::fromInt(0x3FF);
