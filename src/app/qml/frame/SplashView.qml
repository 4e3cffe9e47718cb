import QtQuick
import QtQuick.Layouts
import Parlio.Core

// The splash page: the mark, the product name and the loading dots on the soft blue background.
SoftBlueBackground {
    id: root
    objectName: "splashView"
    property real t: 0

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 64)
        spacing: 0

        SplashMark {
            Layout.alignment: Qt.AlignHCenter
            t: root.t
        }
        Text {
            objectName: "splashTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            text: "Parlio"
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: 44
            font.weight: 800
            lineHeight: 1.0
        }
        LoadingDots {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 26
            t: root.t
        }
    }
}
