#pragma once

#include <QProcessEnvironment>

// Whether the program runs in a phone shell's session, where the home shell shows the phone frame
// instead of the desktop layout. The choice is by platform, never by window size.
namespace PhoneSession {

// On Linux: XDG_CURRENT_DESKTOP names Phosh or Plasma Mobile (any element of its colon list, in
// any case, with or without a space or dash), or QT_QUICK_CONTROLS_MOBILE is set (to anything but
// "0"). Never on Windows.
bool isPhoneSession(const QProcessEnvironment& environment);

} // namespace PhoneSession
