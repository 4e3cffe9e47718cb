import QtQuick
import Parlio
import Parlio.Core

// The title bar of a phone page: an optional back chevron in a 56 px slot, the centred title and
// an optional trailing item.
Rectangle {
    id: bar
    property string title
    property bool showBack: true
    default property alias trailing: trailingSlot.data
    signal back()
    implicitHeight: 56
    color: "transparent"

    Item {
        id: backSlot
        objectName: "backButton"
        visible: bar.showBack
        width: 56
        height: parent.height
        PagesGlyph {
            anchors.centerIn: parent
            glyph: "\ue5cb"
            size: 28
            color: Theme.text
        }
        MouseArea {
            anchors.fill: parent
            onClicked: bar.back()
        }
    }
    Text {
        anchors.centerIn: parent
        // Centred, clear of the back chevron and of a wide trailing item on both sides.
        width: parent.width - 2 * Math.max(64, trailingSlot.width + 16)
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: bar.title
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleMedium.size + 1
        font.weight: Font.DemiBold
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: 8
        height: parent.height
        width: childrenRect.width
    }
}
