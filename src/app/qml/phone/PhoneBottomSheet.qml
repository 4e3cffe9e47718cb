import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// A modal sheet from the bottom edge with a drag handle and a heading. Closing it any other way
// than through a choice gives no result.
Popup {
    id: sheet
    property string heading
    default property alias content: body.data
    x: 0
    y: parent ? parent.height - height : 0
    width: parent ? parent.width : 0
    height: Math.min(column.implicitHeight + 24, parent ? parent.height * 0.85 : 600)
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        color: Theme.elevatedSurface
        radius: 18
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 18; color: parent.color }
    }
    contentItem: Flickable {
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                width: 36
                height: 5
                radius: 2.5
                color: Theme.divider
            }
            Text {
                Layout.fillWidth: true
                Layout.margins: 20
                Layout.bottomMargin: 8
                text: sheet.heading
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
