import QtQuick
import Parlio.Core

// The floating bar of message actions over a dimmed screen: copy, recall, delete (those allowed),
// 78 px each, placed over the finger by the shell's placement rule. A tap outside or Escape
// closes it.
Item {
    id: root
    objectName: "phoneMessageMenu"
    property string contactId
    property MessageActions actions
    property real topInset: 0
    property real bottomInset: 0
    property var allowed: []
    property rect barRect: Qt.rect(0, 0, 0, 0)

    visible: false
    Keys.onEscapePressed: root.choose("")

    // The entries come from the message as it is now; the choice runs on that message.
    function show(id, point) {
        const entries = actions.openMenu(contactId, id);
        if (entries.length === 0)
            return;
        allowed = entries;
        barRect = PhoneShell.menuRect(entries.length, point.x, point.y, width, height, topInset, bottomInset);
        visible = true;
        forceActiveFocus(); // Escape reaches only the item with the focus
        grow.restart();
    }
    function choose(action) {
        visible = false;
        actions.choose(action);
    }

    Rectangle {
        objectName: "phoneMessageMenuBarrier"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.18)
        MouseArea {
            anchors.fill: parent
            onClicked: root.choose("")
        }
    }

    Rectangle {
        id: bar
        objectName: "phoneMessageMenuBar"
        x: root.barRect.x
        y: root.barRect.y
        width: root.barRect.width
        height: 64
        radius: 10
        color: "#4C4C4C"
        transformOrigin: Item.Bottom

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: -4
            z: -1
            radius: 10
            color: Qt.rgba(0, 0, 0, 0.54)
            opacity: 0.5
        }

        ParallelAnimation {
            id: grow
            NumberAnimation { target: bar; property: "scale"; from: 0.6; to: 1; duration: 180 * PhoneShell.timeScale; easing.type: Easing.OutBack }
            NumberAnimation { target: bar; property: "opacity"; from: 0; to: 1; duration: 180 * PhoneShell.timeScale }
        }

        Row {
            x: 4
            y: 4
            Repeater {
                model: [
                    { value: "copy", glyph: 0xE14D, label: "copy" },
                    { value: "recall", glyph: 0xE166, label: "recall" },
                    { value: "delete", glyph: 0xE872, label: "delete" }
                ].filter(e => root.allowed.indexOf(e.value) >= 0)
                Row {
                    required property var modelData
                    required property int index
                    Rectangle {
                        visible: index > 0
                        anchors.verticalCenter: parent.verticalCenter
                        width: 1
                        height: 36
                        color: Qt.rgba(1, 1, 1, 0.18)
                    }
                    Item {
                        objectName: "phoneMenuItem-" + modelData.value
                        width: index > 0 ? 77 : 78
                        height: 56
                        Column {
                            anchors.centerIn: parent
                            spacing: 4
                            DesktopIcon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                glyph: modelData.glyph
                                size: 20
                                color: "white"
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: Texts.s[modelData.label]
                                color: "white"
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.choose(modelData.value)
                        }
                    }
                }
            }
        }
    }
}
