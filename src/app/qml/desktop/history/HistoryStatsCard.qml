import QtQuick
import QtQuick.Layouts
import Parlio.Core

// This month's received and sent bytes and their share of the storage capacity.
Rectangle {
    id: card
    property string receivedText
    property string sentText
    property string totalText
    property real fraction: 0

    width: 248
    implicitHeight: column.implicitHeight + 36
    radius: Theme.cardRadius
    color: Theme.elevatedSurface
    border.width: 1
    border.color: Theme.softBorder

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: 10
        Text {
            text: Texts.s.history
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.fillWidth: true
            Text { text: Texts.s.received; color: Theme.secondaryText; font.family: Theme.fontFamily; font.pixelSize: 13 }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "statsReceived"
                text: card.receivedText
                color: Theme.accent
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text { text: Texts.s.sent; color: Theme.secondaryText; font.family: Theme.fontFamily; font.pixelSize: 13 }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "statsSent"
                text: card.sentText
                // A lighter indigo on the dark card keeps the figure readable.
                color: Theme.dark ? "#A5A8FF" : "#3D42D9"
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
        Rectangle {
            Layout.fillWidth: true
            height: 7
            radius: 3.5
            objectName: "statsTrack"
            color: Theme.dark ? Qt.rgba(1, 1, 1, 0.16) : Theme.capsule
            Rectangle {
                objectName: "statsBar"
                width: parent.width * Math.max(0, Math.min(1, card.fraction))
                height: parent.height
                radius: 3.5
                color: Theme.accent
            }
        }
        Text {
            objectName: "statsTotal"
            Layout.alignment: Qt.AlignRight
            text: card.totalText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }
}
