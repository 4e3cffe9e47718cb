import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The phone composer: the offline banner, the panel button, the text field and the send button,
// and the attachment panel under them. Sending goes through the composer model the desktop uses,
// without its file drops.
Rectangle {
    id: root
    objectName: "phoneComposer"
    property string contactId
    property bool online: false
    property bool showTransferPanel: false
    readonly property DesktopComposerModel model: composerModel
    signal toggleTransferPanel()
    signal textSent()

    function unfocus() { field.focus = false }

    implicitHeight: column.implicitHeight
    height: implicitHeight
    color: Theme.dark ? "#243147" : "#F7FFFFFF"

    DesktopComposerModel {
        id: composerModel
        takesDrops: false
        reportsClipboardFailure: false
        contactId: root.contactId
        online: root.online
        onTextSendFinished: (sent) => {
            if (sent)
                root.textSent();
            root.unfocus();
        }
    }

    Rectangle {
        width: parent.width
        height: 0.8
        color: Theme.hairline
    }

    Column {
        id: column
        width: parent.width

        Rectangle {
            objectName: "offlineBanner"
            visible: !root.online
            width: parent.width
            height: visible ? bannerText.implicitHeight + 12 : 0
            color: Theme.dark ? "#24344C" : "#EAF2FF"
            Text {
                id: bannerText
                anchors.centerIn: parent
                width: parent.width - 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.s.peerOfflineQueueFileHint
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }

        Item {
            width: parent.width
            height: Math.max(48, fieldBox.height + 12)

            Item {
                id: panelButton
                objectName: "transferPanelButton"
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                DesktopIcon {
                    objectName: "transferPanelButtonIcon"
                    anchors.centerIn: parent
                    glyph: root.showTransferPanel ? 0xE5CD : 0xE148 // close / add_circle_outline
                    size: 26
                    color: Theme.accent
                }
                PhoneTouchArea {
                    id: panelArea
                    objectName: "transferPanelButtonArea"
                    hoverEnabled: true
                    onClicked: root.toggleTransferPanel()
                }
                ToolTip.visible: panelArea.containsMouse
                ToolTip.text: root.showTransferPanel ? Texts.s.collapseMore : Texts.s.more
            }

            Rectangle {
                id: fieldBox
                anchors.left: panelButton.right
                anchors.leftMargin: 4
                anchors.right: sendButton.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                height: Math.min(field.lineHeight * 4, Math.max(field.lineHeight, field.contentHeight)) + 16
                radius: 18
                color: Theme.dark ? "#1B2436" : "#FFFFFF"

                TextArea {
                    id: field
                    objectName: "phoneComposerField"
                    readonly property real lineHeight: font.pixelSize * 1.35
                    anchors.fill: parent
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 8
                    bottomPadding: 8
                    enabled: root.online
                    wrapMode: TextEdit.Wrap
                    background: null
                    color: enabled ? Theme.text : Theme.disabledText
                    placeholderText: Texts.s.sendTextHint
                    placeholderTextColor: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    text: composerModel.text
                    onTextChanged: composerModel.text = text
                    // A tap into the field while the panel is open closes the panel and leaves
                    // the field without focus, so the next tap brings up the keyboard.
                    onPressed: {
                        if (root.showTransferPanel) {
                            root.toggleTransferPanel();
                            Qt.callLater(root.unfocus);
                        }
                    }
                    // The main Enter sends, with Shift it breaks the line; the keypad's Enter
                    // stays with the field.
                    Keys.onPressed: event => {
                        if (event.key !== Qt.Key_Return || (event.modifiers & Qt.KeypadModifier))
                            return;
                        event.accepted = true;
                        if (event.modifiers & Qt.ShiftModifier)
                            field.cursorPosition = composerModel.insertNewline(field.selectionStart, field.selectionEnd);
                        else
                            composerModel.sendText();
                    }
                }
            }

            Rectangle {
                id: sendButton
                objectName: "phoneSendButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                radius: 20
                color: Theme.accent
                opacity: enabled ? 1 : 0.45
                enabled: root.online
                DesktopIcon {
                    anchors.centerIn: parent
                    glyph: 0xE163 // send
                    size: 20
                    color: "white"
                }
                PhoneTouchArea {
                    id: sendArea
                    objectName: "phoneSendButtonArea"
                    hoverEnabled: true
                    onClicked: composerModel.sendText()
                }
                ToolTip.visible: sendArea.containsMouse
                ToolTip.text: Texts.s.send
            }
        }

        Item {
            width: parent.width
            height: panel.visible ? panel.height : 0
            clip: true
            Behavior on height {
                NumberAnimation { duration: 180 * PhoneShell.timeScale }
            }
            PhoneTransferPanel {
                id: panel
                width: parent.width
                visible: root.showTransferPanel
                online: root.online
                onAction: (transferKind, selectionKind) => {
                    root.unfocus();
                    if (transferKind === "clipboard")
                        composerModel.sendClipboard();
                    else
                        composerModel.sendPicked(transferKind, selectionKind);
                }
            }
        }
    }
}
