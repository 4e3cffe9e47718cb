import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// One settings row with a hairline under it: the title and optional subtitle in four shares of
// the width, then, in five shares, the trailing item or the value with a chevron. A row without
// `tappable` does nothing when tapped.
Rectangle {
    id: row
    property string title
    property string value
    property string subtitle
    property bool tappable: true
    property real minimumHeight: 64
    default property alias trailing: trailingSlot.data
    readonly property bool hasTrailing: trailingSlot.children.length > 0
    signal tapped()

    Layout.fillWidth: true
    implicitHeight: Math.max(minimumHeight + (subtitle !== "" ? 18 : 0), Math.max(left.implicitHeight, trailingSlot.childrenRect.height) + 20)
    color: area.pressed && row.tappable ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.06) : Theme.surface

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: if (row.tappable) row.tapped()
    }
    readonly property real inner: width - 40 - 12
    // The width of the right part, which a trailing item must keep within.
    readonly property real trailingRoom: inner * 5 / 9
    // What the title itself takes of its four shares.
    readonly property real titleWidth: Math.min(titleText.implicitWidth, left.width)
    Column {
        id: left
        x: 20
        width: row.inner * 4 / 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            id: titleText
            width: parent.width
            text: row.title
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLarge.size
        }
        Text {
            objectName: row.objectName + "Subtitle"
            width: parent.width
            visible: row.subtitle !== ""
            text: row.subtitle
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall.size
        }
    }
    Item {
        id: right
        anchors.right: parent.right
        anchors.rightMargin: 20
        width: row.trailingRoom
        height: parent.height
        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
        Row {
            visible: !row.hasTrailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "rowValue"
                width: Math.min(implicitWidth, right.width - 28)
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: row.value
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyMedium.size
            }
            PhoneChevronSlot { anchors.verticalCenter: parent.verticalCenter }
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.hairline
    }
}
