/*
 * Builds the history from several places: the program's own message file, the journal laid over
 * it, then older files beside it, in earlier folders and in a shared workspace. One set of seen
 * message ids runs through them, so the source read first keeps its copy, and only the journal
 * replaces a message already read. Each file is parsed as a stream whose messages are taken one by
 * one; its registry is read afterwards, if the parse reached the end. The last steps drop expired
 * receipt times and collect the names of text files that messages still refer to.
 */
#include "state/history/history_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <exception>
#include <fstream>

#include "models/json_format_error.h"
#include "models/transfer_ranges.h"
#include "utils/clock.h"
#include "utils/json_file.h"

namespace {

using Json = nlohmann::ordered_json;

bool isHistoryFileName(const QString& name) {
    // The underscore keeps `messages.json` itself out; that name is accepted only when the caller
    // asks for it.
    return name.startsWith(QLatin1String("messages_")) && name.endsWith(QLatin1String(".json"));
}

// History files directly in a folder (no links followed), in listing order.
QStringList historyFilesIn(const QString& folder, bool includeMessagesJson) {
    QStringList out;
    // Sorting by name settles which copy stays: of two files holding the same message id, the
    // first by name is read first and wins.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Where a file name may contain a backslash, only the part after the last one is tested,
        // so `old\messages_1.json` counts as a history file.
        const QString name = entry.fileName().split(QLatin1Char('\\')).last();
        if (isHistoryFileName(name) ||
            (includeMessagesJson && name == QLatin1String(HistoryLoader::kMessagesFileName))) {
            out.append(entry.absoluteFilePath());
        }
    }
    return out;
}

// A message that was on its way when the program ended cannot still be: it failed, and keeps
// its bytes and path so that it can be resumed or sent again.
bool endInterruptedTransfer(TransferMessage& message) {
    if (message.status == TransferStatus::sending || message.status == TransferStatus::receiving) {
        message.status = TransferStatus::failed;
        return true;
    }
    return false;
}

// Appends to the message's conversation; its contact id shares the text of the list's others
// instead of holding a copy per message.
void appendShared(HistoryData& data, TransferMessage&& message) {
    auto& list = data.messages[message.contactId];
    if (!list.isEmpty() && list.constFirst().contactId == message.contactId) {
        message.contactId = list.constFirst().contactId;
    }
    list.append(std::move(message));
}

} // namespace

HistoryLoader::FileRead HistoryLoader::readFile(const QString& path, bool bareListOnly, QSet<QString>& seen,
                                                HistoryData& data, const Inputs& inputs, bool registerConversations,
                                                IdSource& ids) {
    FileRead read;
    std::ifstream stream(QFile::encodeName(path).toStdString(), std::ios::binary);
    // `parsed` stays false, so the own file counts as damaged and a legacy file is not listed as
    // read.
    if (!stream) {
        return read;
    }
    const DateTime now = DateTime::nowLocal(*inputs.clock);
    int endedTransfers = 0;
    bool topIsArray = false;
    bool inMessages = false;
    const auto takeElement = [&](const Json& element) {
        // The exception is caught per element because one that left the callback would end the
        // parse and lose the messages after it.
        try {
            auto message = TransferMessage::fromJson(element, ids, *inputs.clock);
            if (!message) {
                ++read.unreadable;
                return;
            }
            // A repeated id or an invalid conversation is passed over without being counted as
            // unreadable, so it does not mark the own file as damaged.
            if (!isValidConversationId(message->contactId, inputs.localPeerId) || seen.contains(message->id)) {
                return;
            }
            seen.insert(message->id);
            endedTransfers += endInterruptedTransfer(*message) ? 1 : 0;
            if (registerConversations) {
                data.addConversation(message->contactId, inputs.localPeerId, message->timestamp, now);
            }
            appendShared(data, std::move(*message));
            ++read.added;
        } catch (const std::exception&) {
            ++read.unreadable; // a key of the wrong type: this element only
        }
    };
    // Each element of the message list is handled as soon as it is parsed and then dropped.
    const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 0 && event == Json::parse_event_t::array_start) {
            topIsArray = true;
            inMessages = true;
        }
        // Each key of the top object sets the flag anew, so it falls again at the first key after
        // `messages`.
        if (!topIsArray && depth == 1 && event == Json::parse_event_t::key) {
            inMessages = parsed.is_string() && parsed.get_ref<const std::string&>() == "messages";
        }
        // Depth counts the containers around an element: in `[{...}]` a message closes at depth 1,
        // in `{"messages":[{...}]}` at depth 2. Objects nested inside a message close deeper and
        // are kept as part of it.
        const int elementDepth = topIsArray ? 1 : 2;
        if (!inMessages || depth != elementDepth || (bareListOnly && !topIsArray)) {
            return true;
        }
        switch (event) {
        case Json::parse_event_t::object_end:
            takeElement(parsed);
            return false;
        case Json::parse_event_t::array_end:
        case Json::parse_event_t::value:
            ++read.unreadable; // not a message object
            return false;
        default:
            // The start of a message must be let through: refusing it would discard the object
            // before its fields were read.
            return true;
        }
    };
    Json top;
    try {
        top = Json::parse(stream, callback, true);
        // Reached only when the whole text parsed. A fault throws past it, and the registry below
        // is then left unread.
        read.parsed = true;
    } catch (const std::exception&) {
        // Not JSON (or cut short): what was read before the fault stays.
    }
    if (read.parsed && top.is_object() && !bareListOnly && registerConversations) {
        const auto conversations = top.find("conversations");
        if (conversations != top.end() && conversations->is_array()) {
            for (const auto& id : *conversations) {
                if (id.is_string()) {
                    const QString text = fromStd(id.get<std::string>());
                    if (!text.trimmed().isEmpty()) {
                        // A conversation with no known time gets `now` here. The times under
                        // `conversationCreatedAt` are read further down and replace it, so this
                        // block has to come first.
                        data.addConversation(text, inputs.localPeerId, std::nullopt, now);
                    }
                }
            }
        }
        const auto devices = top.find("stableDeviceIds");
        if (devices != top.end() && devices->is_object()) {
            for (const auto& [key, value] : devices->items()) {
                const QString id = fromStd(key);
                if (isValidConversationId(id, inputs.localPeerId) && value.is_string()) {
                    const QString trimmed = fromStd(value.get<std::string>()).trimmed();
                    if (!trimmed.isEmpty()) {
                        data.stableDeviceIds.insert(id, trimmed);
                    }
                }
            }
        }
        const auto created = top.find("conversationCreatedAt");
        if (created != top.end() && created->is_object()) {
            for (const auto& [key, value] : created->items()) {
                const QString id = fromStd(key);
                if (isValidConversationId(id, inputs.localPeerId) && value.is_string()) {
                    if (const auto time = DateTime::parseIso8601(fromStd(value.get<std::string>()))) {
                        data.conversationCreatedAt.insert(id, *time);
                    }
                }
            }
        }
        if (const auto receipts = top.find("receivedAt"); receipts != top.end()) {
            data.receipts.read(*receipts);
        }
        data.backfillCreatedAt(now);
        // A history whose conversations are all empty still counts as loaded.
        read.yielded = read.added > 0 || !data.conversationIds.isEmpty();
    } else {
        read.yielded = read.added > 0;
    }
    // Text such as `42` or `null` parses without a fault, so it has to be counted here; for the
    // own file this sets `ownDamaged`.
    if (read.parsed && !top.is_object() && !top.is_array()) {
        read.unreadable += 1; // a JSON value that is no history at all
    }
    read.endedTransfers = endedTransfers;
    return read;
}

// Lays the journal's records over what the own file gave. A known id in the same conversation is
// replaced, one in another conversation is moved, and a new one is appended. It has to run before
// the legacy files are read: the ids it adds to `seen` keep an older copy of the same message from
// being added again. It also runs when there is no own file, and then builds the lists from the
// records alone.
int HistoryLoader::replayJournal(QSet<QString>& seen, HistoryData& data, const Inputs& inputs, IdSource& ids,
                                 MessageJournal::Read& read) {
    const QString ownFile = QDir(inputs.dataFolder).filePath(QLatin1String(kMessagesFileName));
    const DateTime now = DateTime::nowLocal(*inputs.clock);
    int endedTransfers = 0;
    // Where each id is, built at the first record: a replay never scans a list per record.
    struct Place {
        QString conversationId;
        qsizetype index = 0;
    };
    QHash<QString, Place> places;
    bool indexed = false;
    const auto index = [&]() {
        indexed = true;
        places.reserve(data.messageCount());
        for (const QString& id : data.messages.keys()) {
            const auto& list = *data.messages.find(id);
            for (qsizetype i = 0; i < list.size(); ++i) {
                places.insert(list.at(i).id, Place{id, i});
            }
        }
    };
    const auto replay = [&](const nlohmann::ordered_json& element) {
        std::optional<TransferMessage> message;
        try {
            message = TransferMessage::fromJson(element, ids, *inputs.clock);
        } catch (const std::exception&) {
        }
        // Sizes and counts no transfer can have are refused as they are on the link.
        if (!message || !isValidConversationId(message->contactId, inputs.localPeerId) ||
            TransferRanges::storedRangeError(*message)) {
            ++read.unreadable;
            return;
        }
        if (!indexed) {
            index();
        }
        endedTransfers += endInterruptedTransfer(*message) ? 1 : 0;
        const QString conversationId = message->contactId;
        const auto at = places.find(message->id);
        // The record takes the slot of the message it replaces, so the order of the list and the
        // indexes in `places` stay right without further work.
        if (at != places.end() && at->conversationId == conversationId) {
            (*data.messages.find(conversationId))[at->index] = std::move(*message);
            return;
        }
        if (at != places.end()) {
            // Moved to another conversation since: the later place holds it.
            auto& old = *data.messages.find(at->conversationId);
            old.removeAt(at->index);
            // The removal moved the later messages down by one: with index 2 taken from a list of
            // five, the old 3 and 4 are now 2 and 3. Their places are rewritten, or a later record
            // would overwrite the wrong message. Their ids are all in the hash already, so nothing
            // is inserted and `at` stays usable through the loop.
            for (qsizetype i = at->index; i < old.size(); ++i) {
                places[old.at(i).id].index = i;
            }
        }
        data.addConversation(conversationId, inputs.localPeerId, message->timestamp, now);
        // The size before the append is the index the message is about to get: 3 in a list of
        // three. The append below moves the message away, so its id has to be used before that.
        places.insert(message->id, Place{conversationId, data.messages[conversationId].size()});
        seen.insert(message->id);
        appendShared(data, std::move(*message));
    };
    const auto receipts = [&](const nlohmann::ordered_json& value) { data.receipts.read(value); };
    read = MessageJournal::readAll(inputs.dataFolder, ownFile, MessageJournal::Replay{replay, receipts});
    return endedTransfers;
}

HistoryLoader::Result HistoryLoader::load(const Inputs& inputs) {
    Result result;
    QSet<QString> seen;
    IdSource ids(*inputs.clock);
    const QString ownFile = QDir(inputs.dataFolder).filePath(QLatin1String(kMessagesFileName));
    result.ownFileExists = QFileInfo(ownFile).isFile();
    if (result.ownFileExists) {
        const FileRead own = readFile(ownFile, false, seen, result.data, inputs, true, ids);
        // Loaded and damaged do not exclude each other: a file cut short after ten good messages
        // is both.
        result.ownLoaded = own.yielded;
        result.ownUnreadable = own.unreadable;
        result.ownDamaged = !own.parsed || own.unreadable > 0;
        result.endedTransfers += own.endedTransfers;
    }
    result.endedTransfers += replayJournal(seen, result.data, inputs, ids, result.journal);
    if (result.journal.records > 0) {
        result.data.backfillCreatedAt(DateTime::nowLocal(*inputs.clock));
    }

    const auto readLegacy = [&](const QString& path, bool bareListOnly, bool registerConversations) {
        if (inputs.importedFiles.contains(path)) {
            return;
        }
        const FileRead legacy = readFile(path, bareListOnly, seen, result.data, inputs, registerConversations, ids);
        // A file that was cut short is left out of this list, though the messages read before the
        // fault stay in the result.
        if (legacy.parsed) {
            result.legacyFilesRead.append(path);
        }
        result.legacyAdded = result.legacyAdded || legacy.added > 0;
        result.endedTransfers += legacy.endedTransfers;
    };
    // Source 2: older history files beside "messages.json".
    for (const QString& path : historyFilesIn(inputs.dataFolder, false)) {
        if (QFileInfo(path).absoluteFilePath() != QFileInfo(ownFile).absoluteFilePath()) {
            readLegacy(path, false, true);
        }
    }
    // Source 3: the earlier installations' folders.
    const QString ownFolder = QFileInfo(inputs.dataFolder).absoluteFilePath();
    for (const QString& folder : inputs.legacyFolders) {
        // The own folder is passed over because this search includes `messages.json`, which would
        // bring the own file in a second time as a legacy one.
        if (QFileInfo(folder).isDir() && QFileInfo(folder).absoluteFilePath() != ownFolder) {
            for (const QString& path : historyFilesIn(folder, true)) {
                readLegacy(path, false, true);
            }
        }
    }
    // Source 4: the legacy shared workspace, a bare list whose conversations register at the next load.
    if (inputs.sharedWorkspace) {
        const QString shared =
            QDir(*inputs.sharedWorkspace)
                .filePath(QLatin1String(kSharedSubfolder) + QLatin1Char('/') + QLatin1String(kMessagesFileName));
        if (QFileInfo(shared).isFile()) {
            // The flag is cleared for this one file, so that the sort below depends on what the
            // shared list added and not on the earlier sources. The saved value is joined in again
            // afterwards.
            const bool before = result.legacyAdded;
            result.legacyAdded = false;
            readLegacy(shared, true, false);
            if (result.legacyAdded) {
                for (const QString& id : result.data.messages.keys()) {
                    auto& list = *result.data.messages.find(id);
                    // The shared messages were appended behind what each list already held: times
                    // 5 and 9 followed by 7 have to become 5, 7, 9. The stable sort leaves
                    // messages of equal time in the order they were read, so those from earlier
                    // sources stay in front.
                    QList<TransferMessage> sorted = list.toList();
                    std::stable_sort(sorted.begin(), sorted.end(),
                                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
                    list = MessageList(sorted);
                }
            }
            result.legacyAdded = result.legacyAdded || before;
        }
    }
    // Only a recall within its window needs its item's receipt time.
    result.data.receipts.dropExpired(inputs.clock->wallMicros());
    // Collected last, when the lists are final: a name held only by a message that the journal
    // replaced is not in the set.
    for (const QString& id : result.data.messages.keys()) {
        for (const TransferMessage& message : *result.data.messages.find(id)) {
            if (message.textFile) {
                result.keptTextNames.insert(message.textFile->name);
            }
        }
    }
    return result;
}
