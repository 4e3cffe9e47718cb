import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The tap area of a small icon button with its tooltip: shown while a pointer rests on it, or
// after a long press (which then does not run the tap).
PhoneTouchArea {
    id: area
    property string tip
    property bool held: false
    hoverEnabled: true
    ToolTip.text: tip
    ToolTip.delay: held ? 0 : 600
    ToolTip.visible: tip !== "" && (containsMouse || held)
    onPressAndHold: held = true
    onReleased: held = false
    onCanceled: held = false
}
