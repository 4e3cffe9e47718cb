#pragma once

// How one file send ended for whoever asked for it. A pause (ours or the peer's) and the user's
// cancel are not failures: the message shows them and the transfer may go on later.
enum class FileSendOutcome {
    accepted, // sent, or queued for a contact that is not linked
    stopped,  // paused, or cancelled
    failed,
};
