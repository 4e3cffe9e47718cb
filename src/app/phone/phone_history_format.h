#pragma once

#include <QColor>
#include <QString>

#include "app/history/history_filter.h"
#include "models/date_time.h"
#include "models/transfer_message.h"

// The kind chips of the phone history screen, in the order the chip row shows them.
enum class PhoneHistoryFilter { all, files, images, videos, audio };

// The day groups of the phone history, in the order they are listed.
enum class PhoneHistoryDay { today, yesterday, earlier };

// The rules of the phone history screen that do not depend on a window.
namespace PhoneHistoryFormat {

constexpr int kFilterCount = 5;

// The kinds that pass the chip (text and clipboard count as files; audio does not).
HistoryKinds kindsOf(PhoneHistoryFilter filter);
bool admits(PhoneHistoryFilter filter, TransferKind kind);
bool isMediaGrid(PhoneHistoryFilter filter);
QString filterLabelKey(PhoneHistoryFilter filter);

// The lower-cased text a search looks in: file name, text, peer id, kind label, every attachment
// name and every folder file's relative path and its last segment (the status is not part of it).
QString searchText(const TransferMessage& message, const QString& kindLabel);

// The group of a record: by calendar dates in local time, so a daylight-saving change between the
// record and today moves nothing. A record dated after today counts as today.
PhoneHistoryDay dayOf(const DateTime& recordTime, const DateTime& now);
QString dayTitleKey(PhoneHistoryDay day);

// The status word's text key: received records by direction, pending and receiving wait for the user.
QString statusKey(TransferStatus status, bool outgoing);
// Whether a tap opens the record's file.
bool canOpen(const TransferMessage& message);
// The tint behind the kind icon; a failed record takes the pale red.
QColor tint(const TransferMessage& message);

} // namespace PhoneHistoryFormat
