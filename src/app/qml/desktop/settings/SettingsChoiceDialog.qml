import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// A dialog of radio rows: choosing a row closes it with that row; "cancel", Escape or a press
// outside close it with nothing.
Popup {
    id: root
    property string title
    property var rows: [] // {title, subtitle, selected}
    signal chosen(int index)

    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.elevatedSurface
        border.width: 1
        border.color: Theme.softBorder
    }

    // The space the dialog keeps from the window's edges.
    readonly property real edgeSpace: 24

    contentItem: ColumnLayout {
        id: layout
        spacing: 12
        Text {
            id: heading
            text: root.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleMedium.size
            font.weight: Theme.titleMedium.weight
        }
        ListView {
            id: choices
            objectName: "choiceList"
            Layout.preferredWidth: Math.min(420, (root.parent ? root.parent.width : 468) - 48)
            // All rows where the window has room; else the list scrolls and its bar says so.
            readonly property real room: (root.parent ? root.parent.height : 600) - 2 * root.edgeSpace
                                         - root.topPadding - root.bottomPadding - heading.implicitHeight
                                         - cancelButton.implicitHeight - 2 * layout.spacing
            Layout.preferredHeight: Math.min(contentHeight, room)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.rows
            ScrollBar.vertical: ScrollBar {
                id: choiceBar
                objectName: "choiceScrollBar"
                policy: choices.contentHeight > choices.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            delegate: Rectangle {
                id: choice
                required property var modelData
                required property int index
                objectName: "choice" + index
                // Clear of the scroll bar while it shows.
                width: choices.width - (choiceBar.policy === ScrollBar.AlwaysOn ? choiceBar.width + 4 : 0)
                height: modelData.subtitle ? 50 : 46
                radius: 10
                color: choiceHover.hovered ? Theme.capsule : "transparent"
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 12
                    Rectangle {
                        width: 20
                        height: 20
                        radius: 10
                        color: "transparent"
                        border.width: 2
                        border.color: choice.modelData.selected ? Theme.accent : Theme.secondaryText
                        Rectangle {
                            anchors.centerIn: parent
                            width: 10
                            height: 10
                            radius: 5
                            visible: choice.modelData.selected
                            color: Theme.accent
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            width: parent.width
                            text: choice.modelData.title
                            color: Theme.text
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                        }
                        Text {
                            width: parent.width
                            visible: text !== ""
                            text: choice.modelData.subtitle || ""
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }
                HoverHandler { id: choiceHover }
                TapHandler {
                    onTapped: {
                        root.close()
                        root.chosen(choice.index)
                    }
                }
            }
        }
        DialogButton {
            id: cancelButton
            objectName: "choiceCancel"
            Layout.alignment: Qt.AlignRight
            text: Texts.s.cancel
            font.family: Theme.fontFamily
            font.pixelSize: 15
            onClicked: root.close()
        }
    }
}
