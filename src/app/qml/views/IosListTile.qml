import QtQuick
import QtQuick.Layouts
import Parlio.Core

// One row of a grouped list: icon tile, title and optional subtitle, chevron.
Rectangle {
    id: root
    property string title
    property string subtitle
    property color subtitleColor: Theme.secondaryText
    property int subtitleWeight: Font.Normal
    property string iconAsset
    property bool showDivider: false
    signal tapped()

    Layout.fillWidth: true
    implicitHeight: Math.max(64, texts.implicitHeight + 20)
    color: area.pressed ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.06) : Theme.surface

    AssetIcon {
        id: icon
        x: 22
        anchors.verticalCenter: parent.verticalCenter
        name: root.iconAsset
        size: 28
        tile: true
    }
    Item {
        id: rest
        anchors.left: icon.right
        anchors.leftMargin: 20
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        ColumnLayout {
            id: texts
            anchors.left: parent.left
            anchors.right: chevron.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            Text {
                Layout.fillWidth: true
                text: root.title
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 17
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: root.subtitle !== ""
                text: root.subtitle
                color: root.subtitleColor
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: root.subtitleWeight
                wrapMode: Text.Wrap
            }
        }
        Text {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            text: "\ue5cc" // chevron_right
            color: Theme.chevron
            font.family: Theme.iconFontFamily
            font.pixelSize: 24
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            visible: root.showDivider
            color: Theme.hairline
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.tapped()
    }
}
