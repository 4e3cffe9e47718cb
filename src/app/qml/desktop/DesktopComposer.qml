import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// The input area under a conversation: attachments, the text field and the send button with its
// kind menu. It listens for files dropped anywhere on the window while it exists.
Rectangle {
    id: root
    objectName: "desktopComposer"

    property string contactId
    property bool online
    readonly property bool compact: width < 520
    readonly property DesktopComposerModel model: composerModel
    // Files were dropped for this conversation: the shell shows it.
    signal dropArrived(string contactId)

    readonly property color accentTint: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10)
    readonly property color accentWash: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.06)

    implicitHeight: box.height + 14 + 12
    color: Theme.dark ? Theme.surface : "white"

    DesktopComposerModel {
        id: composerModel
        contactId: root.contactId
        online: root.online
        onDropArrived: id => root.dropArrived(id)
    }

    // Transient messages float above the composer while it is shown, not on its text field.
    Binding {
        target: PhoneShell
        property: "bottomClearance"
        value: root.height
        when: root.visible
    }
    Component.onDestruction: PhoneShell.bottomClearance = 0

    SoftShadow {
        anchors.fill: box
        radius: box.radius
    }

    Rectangle {
        id: box
        objectName: "composerBox"
        x: root.compact ? 12 : 22
        y: 14
        width: root.width - 2 * x
        height: Math.max(124, content.implicitHeight + 14 + 12)
        radius: 18
        border.width: composerModel.dragging ? 2 : 1
        border.color: composerModel.dragging ? Theme.accent : Theme.softBorder
        color: composerModel.dragging ? Qt.tint(Theme.elevatedSurface, root.accentTint) : Theme.elevatedSurface

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.topMargin: 14
            anchors.rightMargin: 14
            anchors.bottomMargin: 12
            spacing: 0

            Text {
                objectName: "offlineHint"
                visible: !root.online
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                text: Texts.s.peerOfflineQueueFileHint
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 13
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
            }

            Flickable {
                objectName: "attachmentRow"
                Layout.fillWidth: true
                implicitHeight: attachments.implicitHeight
                contentWidth: attachments.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                Row {
                    id: attachments
                    Repeater {
                        model: [
                            { name: "album", glyph: "\ue410", kind: "image", selection: "image" },
                            { name: "video", glyph: "\ue04b", kind: "video", selection: "video" },
                            { name: "audio", glyph: "\ue1b8", kind: "audio", selection: "audio" },
                            { name: "file", glyph: "\ue226", kind: "file", selection: "file" },
                            { name: "folder", glyph: "\ue149", kind: "folderZip", selection: "directory" },
                            { name: "clipboard", glyph: "\ue14f", kind: "", selection: "" }
                        ]
                        DesktopComposerIcon {
                            required property var modelData
                            objectName: "attach_" + modelData.name
                            glyph: modelData.glyph
                            tooltip: Texts.s[modelData.name]
                            enabled: modelData.kind !== "" || root.online
                            onPressed: modelData.kind !== ""
                                       ? composerModel.sendPicked(modelData.kind, modelData.selection)
                                       : composerModel.sendClipboard()
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.alignment: Qt.AlignBottom
                spacing: 10

                ScrollView {
                    id: fieldScroll
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    // One to four lines, at most 88 px.
                    Layout.preferredHeight: Math.min(88, Math.max(field.implicitHeight,
                                                                  field.font.pixelSize * 1.4 + field.topPadding + field.bottomPadding))
                    TextArea {
                        id: field
                        objectName: "composerField"
                        enabled: root.online
                        wrapMode: TextEdit.Wrap
                        background: null
                        leftPadding: 0
                        rightPadding: 0
                        color: enabled ? Theme.text : Theme.disabledText
                        // The drop overlay says it while files are dragged: not twice.
                        placeholderTextColor: composerModel.dragging ? "transparent" : Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodyLarge.size
                        placeholderText: composerModel.dragging ? Texts.s.dropFilesHint : Texts.s.sendTextHint
                        text: composerModel.text
                        onTextChanged: composerModel.text = text

                        // The main Enter key sends, with Shift it breaks the line; the keypad's
                        // Enter and held-down repeats stay with the field.
                        Keys.onPressed: event => {
                            if (event.key !== Qt.Key_Return || event.isAutoRepeat
                                    || (event.modifiers & Qt.KeypadModifier))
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
                    objectName: "sendButton"
                    Layout.alignment: Qt.AlignBottom
                    implicitWidth: sendRow.implicitWidth
                    implicitHeight: sendRow.implicitHeight
                    radius: 12
                    color: Theme.accent
                    opacity: composerModel.sendingText ? 0.6 : 1

                    Row {
                        id: sendRow
                        Item {
                            objectName: "sendMain"
                            width: sendLabel.implicitWidth + 2 * (root.compact ? 14 : 24)
                            height: sendLabel.implicitHeight + 28
                            RowLayout {
                                id: sendLabel
                                anchors.centerIn: parent
                                spacing: 6
                                Text {
                                    text: "\ue163"
                                    font.family: Theme.iconFontFamily
                                    font.pixelSize: 20
                                    color: "white"
                                }
                                Text {
                                    objectName: "sendText"
                                    visible: !root.compact
                                    text: Texts.s.send
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.labelLarge.size
                                    font.weight: Font.DemiBold
                                    color: "white"
                                }
                            }
                            MouseArea {
                                objectName: "sendArea"
                                anchors.fill: parent
                                enabled: !composerModel.sendingText
                                cursorShape: Qt.PointingHandCursor
                                onClicked: composerModel.sendText()
                            }
                        }
                        Rectangle {
                            width: 1
                            height: parent.height - 16
                            anchors.verticalCenter: parent.verticalCenter
                            color: Qt.rgba(1, 1, 1, 0.35)
                        }
                        Item {
                            objectName: "kindMenuButton"
                            width: 30
                            height: parent.height
                            Text {
                                anchors.centerIn: parent
                                text: "\ue5c5"
                                font.family: Theme.iconFontFamily
                                font.pixelSize: 22
                                color: "white"
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                // Above the button, its right edge at the button's.
                                onClicked: kindMenu.popup(sendButton, sendButton.width - kindMenu.width,
                                                          -kindMenu.implicitHeight - 8)
                            }
                        }
                    }

                    StyledMenu {
                        id: kindMenu
                        objectName: "kindMenu"
                        // Clear of the window's edges and of the send button it opens over.
                        margins: 12
                        // Items a Repeater would make are not the menu's own: they are put in.
                        Instantiator {
                            model: composerModel.kindNames
                            delegate: StyledMenuItem {
                                required property string modelData
                                objectName: "kind_" + modelData
                                text: Texts.languageCode.length >= 0 ? composerModel.kindLabel(modelData) : ""
                                onTriggered: composerModel.chooseKind(modelData)
                            }
                            onObjectAdded: (index, object) => kindMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => kindMenu.removeItem(object)
                        }
                    }
                }
            }
        }

        // While files are dragged over the window; the pointer passes through.
        Rectangle {
            objectName: "dropOverlay"
            anchors.fill: parent
            radius: parent.radius
            visible: composerModel.dragging
            color: root.accentWash
            Text {
                anchors.centerIn: parent
                width: parent.width - 40
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.online ? Texts.s.dropFilesHint : Texts.s.peerOfflineQueueFileHint
                color: Theme.accent
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge.size
                font.bold: true
            }
        }
    }
}
