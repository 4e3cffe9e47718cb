import QtQuick
import Parlio.Core

// A plain label (the version line) whose N-th quick tap switches the transfer diagnostics.
Item {
    id: root
    property string text
    property color color: Theme.secondaryText
    property int pixelSize: 13
    property alias resetIntervalMs: counter.resetIntervalMs

    implicitWidth: label.implicitWidth + 32
    implicitHeight: label.implicitHeight + 16

    DiagnosticsUnlock { id: counter }

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        color: root.color
        font.family: Theme.fontFamily
        font.pixelSize: root.pixelSize
        horizontalAlignment: Text.AlignHCenter
    }
    MouseArea {
        anchors.fill: parent
        onClicked: if (counter.tap()) Frame.toggleDiagnostics()
    }
}
