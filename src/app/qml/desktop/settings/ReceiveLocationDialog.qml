import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// The receive folders: the common one and one per category. Each choice or reset applies at once
// and the rows follow the state while the dialog is open; "done" closes it.
Popup {
    id: root
    property var pageModel // the page's DesktopSettingsModel

    objectName: "receiveLocationDialog"
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: pageModel.receiveDialogShown = true
    onClosed: pageModel.receiveDialogShown = false

    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.elevatedSurface
        border.width: 1
        border.color: Theme.softBorder
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            text: Texts.s.receiveLocation
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleMedium.size
            font.weight: Theme.titleMedium.weight
        }
        ListView {
            id: rows
            objectName: "receiveLocationRows"
            Layout.preferredWidth: Math.min(620, (root.parent ? root.parent.width : 668) - 48)
            Layout.preferredHeight: Math.min(contentHeight, (root.parent ? root.parent.height : 600) - 160)
            clip: true
            model: root.pageModel ? root.pageModel.receiveRows : []
            delegate: Rectangle {
                id: tile
                required property var modelData
                required property int index
                objectName: "receiveRow" + index
                width: rows.width
                height: 68
                radius: 10
                color: tileHover.hovered ? Theme.capsule : "transparent"
                HoverHandler { id: tileHover }
                TapHandler { onTapped: root.pageModel.chooseReceiveLocation(tile.index) }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 4
                    spacing: 12
                    DesktopPageGlyph { code: 0xe2c7; size: 24; color: Theme.accent }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            width: parent.width
                            text: tile.modelData.title
                            color: Theme.text
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                        }
                        Text {
                            objectName: "receiveRowPath"
                            width: parent.width
                            text: tile.modelData.path
                            color: Theme.secondaryText
                            elide: Text.ElideRight
                            wrapMode: Text.WrapAnywhere
                            maximumLineCount: 2
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                    DesktopPageGlyphButton {
                        objectName: "receiveRowReset"
                        visible: tile.modelData.isSet
                        code: 0xe5d5
                        tip: Texts.s.resetReceiveLocation
                        onClicked: root.pageModel.resetReceiveLocation(tile.index)
                    }
                    DesktopPageGlyph { code: 0xe5cc; size: 22; color: Theme.chevron }
                }
            }
        }
        DialogButton {
            objectName: "receiveLocationDone"
            filled: true
            Layout.alignment: Qt.AlignRight
            text: Texts.s.done
            font.family: Theme.fontFamily
            font.pixelSize: 15
            onClicked: root.close()
        }
    }
}
