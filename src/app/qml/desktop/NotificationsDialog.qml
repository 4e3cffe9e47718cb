import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// Pending and failed messages as they were when it opened (at most six rows); a pending row can
// be received, which closes the dialog once the attempt has ended.
Popup {
    id: root
    objectName: "notificationsDialog"
    anchors.centerIn: parent
    modal: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    property var rows: []

    function show() {
        rows = Shell.notificationRows()
        open()
    }

    Connections {
        target: Shell
        enabled: root.opened
        function onAcceptFinished() { root.close() }
    }

    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.elevatedSurface
        border.width: 1
        border.color: Theme.softBorder
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: Texts.s.pendingConfirm
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleMedium.size
            font.weight: Theme.titleMedium.weight
        }
        Text {
            objectName: "notificationsEmpty"
            visible: root.rows.length === 0
            text: Texts.s.noMessages
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium.size
        }
        ColumnLayout {
            objectName: "notificationRows"
            Layout.preferredWidth: 420
            spacing: 4
            Repeater {
                model: root.rows
                RowLayout {
                    required property var modelData
                    objectName: "notificationRow"
                    Layout.fillWidth: true
                    spacing: 14
                    DesktopIcon {
                        glyph: modelData.pending ? 0xE2C4 : 0xE000 // file_download / error
                        size: 24
                        color: modelData.pending ? Theme.accent : Theme.error
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: modelData.title
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.subtitle
                            color: Theme.secondaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                    }
                    DialogButton {
                        objectName: "notificationReceive"
                        visible: modelData.pending
                        text: Texts.s.receive
                        font.family: Theme.fontFamily
                        onClicked: Shell.acceptNotification(modelData.contactId, modelData.id)
                    }
                }
            }
        }
        DialogButton {
            objectName: "notificationsClose"
            filled: true
            Layout.alignment: Qt.AlignRight
            text: Texts.s.close
            font.family: Theme.fontFamily
            onClicked: root.close()
        }
    }
}
