// The readers of stored records: any JSON text reads without a crash (a wrong type may only throw
// JsonFormatError), and what reads writes back to JSON that reads as the same record.
#include <cstdint>

#include "fuzz_check.h"
#include "models/json_format_error.h"
#include "models/transfer_attachment.h"
#include "models/transfer_file_record.h"
#include "models/transfer_message.h"
#include "models/user_profile.h"
#include "utils/clock.h"
#include "utils/json_file.h"

namespace {

// Swallows JsonFormatError only; another exception escapes and ends the run. FUZZ_CHECK aborts
// rather than throws, so a broken property is not hidden here. Each reader gets its own call, so
// one that throws does not skip the next.
template <typename Read> void tolerateFormatErrors(Read read) {
    try {
        read();
    } catch (const JsonFormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ManualClock clock;
    static IdSource ids(clock);
    const auto json = parseJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!json)
        return 0;

    if (json->is_array()) {
        // Runs outside tolerateFormatErrors: the list reader has to cope with bad entries itself,
        // as a JsonFormatError from it would end the run.
        const StoredMessagesRead read = TransferMessage::fromJsonList(*json, ids, clock);
        for (const TransferMessage& message : read.messages) {
            const auto again = TransferMessage::fromJson(message.toJson(), ids, clock);
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(dumpJson(again->toJson()) == dumpJson(message.toJson()));
        }
    }
    // The readers below get the same value whatever its shape, arrays included. An empty first
    // result is an accepted refusal, but an empty result from the record's own JSON aborts.
    tolerateFormatErrors([&] {
        if (const auto message = TransferMessage::fromJson(*json, ids, clock)) {
            const auto again = TransferMessage::fromJson(message->toJson(), ids, clock);
            FUZZ_CHECK(again.has_value() && *again == *message);
        }
    });
    tolerateFormatErrors([&] {
        if (const auto record = TransferFileRecord::fromJson(*json)) {
            const auto again = TransferFileRecord::fromJson(record->toJson());
            FUZZ_CHECK(again.has_value() && *again == *record);
        }
    });
    tolerateFormatErrors([&] {
        if (const auto attachment = TransferAttachment::fromJson(*json)) {
            const auto again = TransferAttachment::fromJson(attachment->toJson());
            FUZZ_CHECK(again.has_value() && *again == *attachment);
        }
    });
    tolerateFormatErrors([&] {
        const UserProfile fallback;
        // This reader returns a profile rather than an optional. Both reads take the same
        // fallback, so a value drawn from it cannot make the two differ.
        const UserProfile profile = UserProfile::fromJson(*json, fallback);
        FUZZ_CHECK(UserProfile::fromJson(profile.toJson(), fallback) == profile);
    });
    return 0;
}
