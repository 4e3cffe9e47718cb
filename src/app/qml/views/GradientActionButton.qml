import QtQuick
import Parlio.Core

// The full-width primary action: filled with the blue gradient (red when destructive), or
// outlined; disabled (greyed, not reacting) while it has no action.
Item {
    id: root
    property bool actionable: true
    property string icon // a glyph of the icon font
    property string label
    property bool destructive: false
    property bool outlined: false
    signal pressed()

    readonly property real radius: Theme.clampRadius(Theme.buttonRadius, height)
    readonly property color contentColor: outlined ? (actionable ? Theme.accent : Theme.disabledText)
                                                   : (actionable ? "white" : Qt.rgba(1, 1, 1, 0.72))
    implicitHeight: 50
    implicitWidth: 200

    SoftShadow {
        anchors.fill: parent
        visible: !root.outlined && root.actionable
        radius: root.radius
        shadows: [{ color: root.destructive ? Qt.rgba(1, 0x3B / 255, 0x30 / 255, 0.28) : "#403B82F6",
                    x: 0, y: 12, blur: 24, spread: -7 }]
    }
    RoundedGradient {
        anchors.fill: parent
        visible: !root.outlined && root.actionable && !root.destructive
        radius: root.radius
        colors: ["#65B7FF", "#2F7DFF", "#1667F2"]
    }
    Rectangle {
        anchors.fill: parent
        visible: root.outlined || !root.actionable || root.destructive
        radius: root.radius
        color: root.outlined ? Theme.elevatedSurface : (root.actionable ? Theme.error : Theme.disabledText)
        border.width: root.outlined ? 1.4 : 0
        border.color: root.actionable ? Theme.accent : Theme.softBorder
    }
    Row {
        anchors.centerIn: parent
        spacing: 8
        Text {
            id: iconText
            visible: root.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: root.icon
            color: root.contentColor
            font.family: Theme.iconFontFamily
            font.pixelSize: 21
        }
        Text {
            objectName: "buttonLabel"
            // A long label first shrinks a little, then elides; it never leaves the button.
            width: Math.min(implicitWidth, Math.max(0, root.width - 32 - (iconText.visible ? iconText.width + 8 : 0)))
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: root.contentColor
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: Font.Bold
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 13
            elide: Text.ElideRight
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.actionable
        onClicked: root.pressed()
    }
}
