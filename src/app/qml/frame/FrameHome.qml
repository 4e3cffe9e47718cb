import QtQuick
import QtQuick.Layouts
import Parlio.Core

// What the frame shows until the screens plug into its home: the product mark and name.
Item {
    id: root
    objectName: "frameHomePage"

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 14

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 104
            implicitHeight: 104
            AvatarImage {
                anchors.centerIn: parent
                objectName: "productMark"
                asset: "avatar.cloud"
                size: 96
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Frame.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineLarge.size
            font.weight: Theme.headlineLarge.weight
        }
        Text {
            objectName: "frameTagline"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Math.min(root.width - 48, 460)
            text: Texts.s.defaultSignature
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLarge.size
            lineHeight: Theme.bodyLarge.lineHeight
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            spacing: 12
            Repeater {
                model: ["tab.discovery", "tab.chat.selected", "tab.webTransfer", "tab.me"]
                AssetIcon {
                    required property string modelData
                    name: modelData
                    selected: modelData.endsWith(".selected")
                    size: 40
                    tile: true
                }
            }
        }
        HiddenDiagnosticsUnlock {
            objectName: "versionLine"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: "Parlio 1.0.4"
        }
    }
}
