#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "utils/async_guard.h"

class ManagedFolders;
class MessageHistoryPort;
class ReadableFileResolver;

// After the history is loaded: picture and video messages whose stored file is gone get the path
// where the same file (name and size) lies now in the receive and import folders, when it lies
// inside the managed folders. The existence checks and the folder walks run on workers; only what
// changed is touched on the event loop, and nothing is saved here (the history saves once after).
class StalePathRepair final {
    Q_DISABLE_COPY_MOVE(StalePathRepair)

public:
    // Missing files looked for again per start: a history of lost files cannot hold the start-up
    // searches for long; the rest is found again when a screen asks for it.
    static constexpr int kMaxLookups = 2000;

    struct Options {
        MessageHistoryPort* history = nullptr;
        ReadableFileResolver* resolver = nullptr;
        const ManagedFolders* managed = nullptr;
        QString previewsFolder; // a path in it is a cached copy, never the message's file
        int maxLookups = kMaxLookups;
    };

    explicit StalePathRepair(Options options);
    ~StalePathRepair();

    // True when a message changed.
    QCoro::Task<bool> run();

private:
    Options m_options;
    AliveFlag m_alive;
};
