#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "state/history/history_data.h"
#include "state/history/message_journal.h"

class Clock;
class IdSource;

// Reads the message history from its four sources: "messages.json" with its journal replayed over
// it, the older "messages_*.json" beside it, the history files of the earlier installations' folders and the legacy shared
// workspace. The first source that yields a message id wins it. Blocking; runs on a worker.
//
// Each file is parsed element by element, so only one message's JSON is held at a time, and an
// element that cannot be read is skipped while the rest of the file is still read.
class HistoryLoader {
public:
    static constexpr const char* kMessagesFileName = "messages.json";
    static constexpr const char* kSharedSubfolder = ".ondalix_data";

    struct Inputs {
        QString dataFolder;
        QStringList legacyFolders;
        std::optional<QString> sharedWorkspace;
        QString localPeerId;
        QSet<QString> importedFiles; // legacy files already taken into "messages.json" once
        const Clock* clock = nullptr;
    };

    struct Result {
        HistoryData data;
        bool ownFileExists = false;
        bool ownLoaded = false;      // the own file yielded messages or conversations
        bool ownDamaged = false;     // the own file could not be read whole
        qsizetype ownUnreadable = 0; // elements of the own file that were skipped
        QStringList legacyFilesRead; // legacy files read this time, to be remembered as imported
        bool legacyAdded = false;    // a legacy file added a message
        int endedTransfers = 0;      // "sending"/"receiving" messages that came back "failed"
        MessageJournal::Read journal;
        QSet<QString> keptTextNames; // the files of long texts the loaded messages name
    };

    // What one file gave.
    struct FileRead {
        bool parsed = false;  // the whole file was valid JSON
        bool yielded = false; // by the rules of its form
        qsizetype added = 0;
        qsizetype unreadable = 0; // elements that gave no message or failed to read
        int endedTransfers = 0;
    };

    static Result load(const Inputs& inputs);

    // Reads one history file (object or bare list) into `data`, skipping seen ids.
    static FileRead readFile(const QString& path, bool bareListOnly, QSet<QString>& seen, HistoryData& data,
                             const Inputs& inputs, bool registerConversations, IdSource& ids);
    // Replays the journal over what "messages.json" gave: each record replaces the message of its
    // id, or is appended to its conversation. Returns the messages that came back "failed".
    static int replayJournal(QSet<QString>& seen, HistoryData& data, const Inputs& inputs, IdSource& ids,
                             MessageJournal::Read& read);
};
