import QtQuick
import QtQuick.Layouts
import Parlio.Core

// A setting card that is one tappable area: icon, title, the current value and a chevron.
SettingsCardFrame {
    id: card
    property int code: 0
    property string title
    property string value
    signal tapped()

    color: hover.hovered ? Theme.capsule : Theme.elevatedSurface

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 16
        spacing: 14
        SettingsIconTile { code: card.code }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: card.title
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "settingsCardValue"
                Layout.fillWidth: true
                text: card.value
                color: Theme.secondaryText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
        DesktopPageGlyph { code: 0xe5cc; size: 22; color: Theme.chevron }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: card.tapped() }
}
