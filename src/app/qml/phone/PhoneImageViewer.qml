import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The full-screen pager over the pictures of an image message, starting at the first; each page
// zooms and pans. Saving saves all of the message's pictures. The cross and Escape close it.
Rectangle {
    id: root
    objectName: "phoneImageViewer"
    property string contactId
    property MessageActions actions
    property string messageId
    property var images: []
    readonly property bool saving: actions ? actions.saving : false
    signal closed()

    color: "black"
    Keys.onEscapePressed: root.closed()
    Component.onCompleted: forceActiveFocus() // Escape reaches only the item with the focus

    // Taps do not reach the chat below.
    MouseArea {
        anchors.fill: parent
    }

    ListView {
        id: pager
        objectName: "imageViewerPager"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        model: root.images
        delegate: Flickable {
            id: page
            required property var modelData
            objectName: "imageViewerPage"
            width: pager.width
            height: pager.height
            contentWidth: Math.max(width, picture.width * picture.scale)
            contentHeight: Math.max(height, picture.height * picture.scale)
            clip: true
            Image {
                id: picture
                anchors.centerIn: parent
                width: page.width
                height: page.height
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: page.modelData.source
            }
            PinchHandler {
                target: picture
                minimumScale: 1
                maximumScale: 4
            }
            DesktopIcon {
                anchors.centerIn: parent
                visible: picture.status === Image.Error || page.modelData.source === ""
                glyph: 0xE002 // warning
                size: 48
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }
    }

    Item {
        id: bar
        width: parent.width
        height: 56
        Item {
            objectName: "imageViewerClose"
            width: 48
            height: parent.height
            DesktopIcon {
                anchors.centerIn: parent
                glyph: 0xE5CD
                size: 24
                color: "white"
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.closed()
            }
            ToolTip.visible: closeArea.containsMouse
            ToolTip.text: Texts.s.close
        }
        Item {
            objectName: "imageViewerSave"
            anchors.right: parent.right
            width: 48
            height: parent.height
            enabled: !root.saving
            BusyIndicator {
                anchors.centerIn: parent
                visible: root.saving
                running: visible
                width: 20
                height: 20
            }
            DesktopIcon {
                anchors.centerIn: parent
                visible: !root.saving
                glyph: 0xF000 // download_for_offline: an arrow down in a circle
                size: 24
                color: "white"
            }
            MouseArea {
                id: saveArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.actions.saveToPhotos(root.contactId, root.messageId)
            }
            ToolTip.visible: saveArea.containsMouse
            ToolTip.text: Texts.s.save
        }
    }
}
