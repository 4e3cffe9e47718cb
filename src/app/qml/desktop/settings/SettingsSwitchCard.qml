import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// A setting card with a switch; only the switch reacts, and it reports the new value.
SettingsCardFrame {
    id: card
    property int code: 0
    property string title
    property string subtitle
    property bool checked: false
    signal toggled(bool value)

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
                Layout.fillWidth: true
                text: card.subtitle
                color: Theme.secondaryText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
        Switch {
            id: toggle
            objectName: "settingsSwitch"
            checked: card.checked
            // The card's value stays the state's: the switch shows what the state holds after it.
            onToggled: {
                const value = checked
                checked = Qt.binding(() => card.checked)
                card.toggled(value)
            }
            indicator: Rectangle {
                implicitWidth: 46
                implicitHeight: 28
                x: toggle.leftPadding
                y: parent.height / 2 - height / 2
                radius: height / 2
                // Off, the track stays plain against a white card in the light theme.
                color: toggle.checked ? Theme.accent : (Theme.dark ? Theme.capsule : "#CBD5E1")
                border.width: toggle.checked ? 0 : 1
                border.color: Theme.dark ? Theme.softBorder : "#A9B6C8"
                Rectangle {
                    x: toggle.checked ? parent.width - width - 3 : 3
                    y: 3
                    width: 22
                    height: 22
                    radius: 11
                    color: "white"
                    border.width: toggle.checked ? 0 : 1
                    border.color: Qt.rgba(0, 0, 0, 0.14)
                }
            }
        }
    }
}
