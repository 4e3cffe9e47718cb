#pragma once

class QFileDialog;
class QScreen;

// Qt's own file dialog laid out for a phone's screen: one column of controls (no places list, no
// field labels, the Open and Cancel buttons in a row under the list) over the whole screen, so
// nothing of it lies past the screen's edge.
namespace PhoneFileDialog {

// Before the dialog is shown. `screen` is the one the dialog opens on (none: the primary one).
void fitToScreen(QFileDialog& dialog, const QScreen* screen);

} // namespace PhoneFileDialog
