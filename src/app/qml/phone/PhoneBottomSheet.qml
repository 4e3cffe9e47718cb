import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// A modal sheet from the bottom edge with a drag handle and a heading. Dragging its top down,
// Escape or a tap outside close it; closing it any other way than through a choice gives no result.
Popup {
    id: sheet
    property string heading
    default property alias content: body.data
    // Dragged further down than this on release, the sheet closes; less, it springs back.
    readonly property real closeDistance: 80
    property real dragOffset: 0
    x: 0
    y: parent ? parent.height - height + dragOffset : 0
    width: parent ? parent.width : 0
    height: Math.min(column.implicitHeight + 24, parent ? parent.height * 0.85 : 600)
    modal: true
    focus: true // Escape reaches only a popup with the focus
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: dragOffset = 0
    background: Rectangle {
        color: Theme.surface
        radius: 18
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 18; color: parent.color }
    }
    contentItem: Flickable {
        id: flick
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The handle and the heading are the drag area; the rows below scroll and choose.
        MouseArea {
            objectName: "sheetDragArea"
            z: 1
            width: parent.width
            height: handleBox.height + headingText.height + 28
            preventStealing: true // the list under it would take a downward drag as a scroll
            property real pressY: 0
            property real startOffset: 0
            onPressed: (mouse) => {
                pressY = mapToItem(null, mouse.x, mouse.y).y
                startOffset = sheet.dragOffset
            }
            onPositionChanged: (mouse) => {
                sheet.dragOffset = Math.max(0, startOffset + mapToItem(null, mouse.x, mouse.y).y - pressY)
            }
            onReleased: {
                if (sheet.dragOffset > sheet.closeDistance)
                    sheet.close()
                else
                    sheet.dragOffset = 0
            }
            onCanceled: sheet.dragOffset = 0
        }
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
            Rectangle {
                id: handleBox
                objectName: "sheetHandle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                width: 36
                height: 5
                radius: 2.5
                color: Theme.divider
            }
            Text {
                id: headingText
                objectName: "sheetHeading"
                Layout.fillWidth: true
                Layout.margins: 20
                Layout.bottomMargin: 8
                text: sheet.heading
                wrapMode: Text.Wrap
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleMedium.size
                font.weight: Font.Bold
            }
            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: 0
            }
        }
    }
}
