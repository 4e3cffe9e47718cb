import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// The window's one confirmation dialog: "cancel" answers no, the action's own filled button yes,
// and closing it any other way no. It opens with open(), never a nested event loop.
Popup {
    id: root
    objectName: "confirmDialog"
    anchors.centerIn: parent
    // The asynchronous loader sets the parent only once the dialog is made.
    width: parent ? Math.min(420, parent.width - 48) : 420
    modal: true
    focus: true // Escape reaches only a popup with the focus
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    property bool answering: false

    Connections {
        target: Confirm
        function onChanged() {
            if (Confirm.open && !root.opened) root.open()
            if (!Confirm.open && root.opened) { root.answering = true; root.close(); root.answering = false }
        }
    }
    onClosed: if (!answering && Confirm.open) Confirm.answer(false)
    // Loaded behind the splash: a question asked before that is shown once the dialog is there.
    Component.onCompleted: if (Confirm.open) open()

    background: DialogSurface {
        radius: Theme.cardRadius
        border.width: 1
        border.color: Theme.softBorder
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: Confirm.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleMedium.size
            font.weight: Theme.titleMedium.weight
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: Confirm.message
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium.size
            wrapMode: Text.Wrap
        }
        // Right-aligned; on a narrow screen "cancel" moves to a line of its own under the action,
        // and a label that is still too long is elided inside its button.
        Flow {
            id: buttons
            Layout.fillWidth: true
            layoutDirection: Qt.RightToLeft
            spacing: 12
            Button {
                id: yes
                objectName: "confirmAction"
                width: Math.min(implicitWidth, buttons.width)
                text: Confirm.actionLabel
                font.family: Theme.fontFamily
                font.pixelSize: 16
                onClicked: Confirm.answer(true)
                background: Rectangle {
                    implicitHeight: 40
                    radius: Theme.clampRadius(Theme.buttonRadius, height)
                    color: Confirm.destructive ? Theme.error : Theme.accent
                }
                contentItem: Text {
                    text: yes.text
                    color: "white"
                    font: yes.font
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    leftPadding: 12
                    rightPadding: 12
                }
            }
            DialogButton {
                objectName: "confirmCancel"
                width: Math.min(implicitWidth, buttons.width)
                text: Texts.languageCode, Texts.t("cancel")
                font.family: Theme.fontFamily
                font.pixelSize: 16
                onClicked: Confirm.answer(false)
            }
        }
    }
}
