import QtQuick
import Parlio.Core

// The transfer's tip, bar, percent and controls inside a bubble. Pause and resume are never
// offered together.
Column {
    id: root
    property var row
    property color foreground
    property color secondary
    property color track
    signal pauseClicked()
    signal resumeClicked()
    signal cancelClicked()
    signal detailsClicked()
    signal diagnosticsClicked()

    spacing: 8

    Text {
        objectName: "progressTip"
        visible: root.row.showsTip
        width: parent.width
        wrapMode: Text.Wrap
        text: Texts.s.keepForegroundTip
        color: root.secondary
        font.family: Theme.fontFamily
        font.pixelSize: 11
    }
    Rectangle {
        objectName: "progressBar"
        width: parent.width
        height: 6
        radius: 3
        color: root.track
        Rectangle {
            width: parent.width * Math.max(0, Math.min(1, root.row.progress))
            height: parent.height
            radius: 3
            color: root.foreground
        }
    }
    Flow {
        width: parent.width
        spacing: 8
        Text {
            objectName: "progressPercent"
            height: 32
            verticalAlignment: Text.AlignVCenter
            text: root.row.percentText
            color: root.secondary
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.bold: true
        }
        BubbleButton {
            objectName: "pauseButton"
            visible: root.row.canPause
            glyph: 0xe034
            label: Texts.s.pause
            foreground: root.foreground
            onClicked: root.pauseClicked()
        }
        BubbleButton {
            objectName: "resumeButton"
            visible: root.row.canResume
            glyph: 0xe037
            label: root.row.resumeText
            foreground: root.foreground
            onClicked: root.resumeClicked()
        }
        BubbleButton {
            objectName: "cancelButton"
            visible: root.row.canCancel
            glyph: 0xe5cd
            label: Texts.s.cancelTransfer
            foreground: root.foreground
            onClicked: root.cancelClicked()
        }
        BubbleButton {
            objectName: "detailsButton"
            visible: root.row.canShowDetails
            glyph: 0xe896
            label: Texts.s.transferDetails
            foreground: root.foreground
            onClicked: root.detailsClicked()
        }
        BubbleButton {
            objectName: "diagnosticsButton"
            visible: root.row.showsDiagnostics
            glyph: 0xe14d
            label: Texts.s.copyTransferDiagnostics
            foreground: root.foreground
            onClicked: root.diagnosticsClicked()
        }
    }
}
