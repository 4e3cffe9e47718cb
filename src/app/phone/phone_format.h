#pragma once

#include <QString>

// The phone frame's own words.
namespace PhoneFormat {

// "99+" from 100 on, the count from 1, nothing below 1.
QString badgeText(int count);

} // namespace PhoneFormat
