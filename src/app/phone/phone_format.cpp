#include "app/phone/phone_format.h"

namespace PhoneFormat {

namespace {

// Counts from here on read "99+": the badge keeps its size.
constexpr int kBadgeMaxCount = 99;

} // namespace

QString badgeText(int count) {
    if (count < 1) {
        return {};
    }
    return count > kBadgeMaxCount ? QStringLiteral("99+") : QString::number(count);
}

} // namespace PhoneFormat
