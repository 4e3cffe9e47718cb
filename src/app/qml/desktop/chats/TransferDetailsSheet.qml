import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Parlio.Core

// The files of one transfer with their sizes and states, over the lower 72 % of the window. It
// follows the transfer as it goes on and closes when the message is gone.
Popup {
    id: sheet
    objectName: "transferDetailsSheet"
    property string contactId
    property string messageId
    readonly property alias details: details

    function show(contact, message) {
        contactId = contact
        messageId = message
        open()
    }

    parent: T.Overlay.overlay
    modal: true
    focus: true // Escape reaches only a popup with the focus
    width: parent ? parent.width : 0
    height: parent ? Math.round(parent.height * 0.72) : 0
    y: parent ? parent.height - height + dragOffset : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    property real dragOffset: 0
    onClosed: {
        dragOffset = 0
        messageId = ""
    }

    TransferDetailsModel {
        id: details
        objectName: "transferDetailsModel"
        contactId: sheet.contactId
        messageId: sheet.messageId
        onClosed: sheet.close()
    }

    background: Rectangle {
        color: Theme.surface
        radius: 16
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 16
            color: Theme.surface
        }
    }

    contentItem: Item {
        Rectangle {
            id: handle
            objectName: "sheetHandle"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            width: 36
            height: 4
            radius: 2
            color: Theme.hairline
            MouseArea {
                anchors.fill: parent
                anchors.margins: -12
                property real startY: 0
                onPressed: mouse => startY = mouse.y
                onPositionChanged: mouse => sheet.dragOffset = Math.max(0, sheet.dragOffset + mouse.y - startY)
                onReleased: if (sheet.dragOffset > 80) sheet.close(); else sheet.dragOffset = 0
            }
        }
        Column {
            id: top
            anchors.top: handle.bottom
            anchors.topMargin: 14
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 10
            Item {
                width: parent.width
                height: titles.height
                Column {
                    id: titles
                    anchors.left: parent.left
                    anchors.right: closeButton.left
                    anchors.rightMargin: 12
                    spacing: 2
                    Text {
                        text: Texts.s.transferDetails
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 18
                        font.bold: true
                    }
                    Text {
                        objectName: "sheetSubtitle"
                        width: parent.width
                        text: details.subtitle
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
                Rectangle {
                    id: closeButton
                    objectName: "sheetClose"
                    anchors.right: parent.right
                    anchors.verticalCenter: titles.verticalCenter
                    width: 28
                    height: 28
                    radius: 14
                    color: Qt.rgba(Theme.secondaryText.r, Theme.secondaryText.g, Theme.secondaryText.b, 0.16)
                    DesktopIcon {
                        anchors.centerIn: parent
                        glyph: 0xe5cd
                        size: 18
                        color: Theme.secondaryText
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sheet.close()
                    }
                }
            }
            Text {
                objectName: "sheetSummary"
                text: details.summary
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            Rectangle {
                objectName: "sheetDiagnostics"
                visible: details.diagnosticsShown
                width: parent.width
                height: visible ? 40 : 0
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: "#2F7DFF"
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    DesktopIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: 0xe14f
                        size: 18
                        color: "#2F7DFF"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.s.copyTransferDiagnostics
                        color: "#2F7DFF"
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Frame.copyTransferDiagnostics(details.fileName, details.peerId, sheet.messageId)
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.divider
            }
        }

        ListView {
            id: files
            objectName: "sheetFiles"
            visible: details.hasFolderFiles
            anchors.top: top.bottom
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            clip: true
            model: details.files
            ScrollBar.vertical: ScrollBar {}
            delegate: DetailsFileRow {
                required property string relativePath
                required property string sizeText
                required property string status
                required property string statusLabel
                required property int index
                width: files.width
                title: relativePath
                subtitle: sizeText
                label: statusLabel
                iconColor: status === "pending" ? Theme.secondaryText
                         : status === "transferring" ? "#2F7DFF"
                         : status === "completed" ? "#1BA27A" : "#E67E22"
                labelColor: iconColor
                divided: index > 0
            }
        }
        DetailsFileRow {
            objectName: "sheetSingleRow"
            visible: !details.hasFolderFiles
            anchors.top: top.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            title: details.singleTitle
            subtitle: details.singleSizeText
            label: details.singleStatusLabel
            iconColor: Theme.secondaryText
            labelColor: Theme.text
        }
    }
}
