import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// One line of text cut with an ellipsis where it lacks room; hovered while cut, it shows the
// whole text.
Text {
    id: root
    elide: Text.ElideRight
    maximumLineCount: 1
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && root.truncated
    ToolTip.text: root.text
    ToolTip.delay: 400
}
