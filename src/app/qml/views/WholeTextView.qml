import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Parlio.Core

// A long text whole, read-only, over most of the window. The text is laid out piece by piece as
// the list shows the pieces, so opening even a text of megabytes never holds the loop.
Popup {
    id: view
    objectName: "wholeTextView"
    readonly property alias pieces: pieces

    // A long text kept in a file of its own opens on its start and shows whole once read.
    function show(text, file) {
        pieces.text = text
        if (file)
            pieces.loadFile(file)
        list.positionViewAtBeginning()
        open()
    }

    parent: T.Overlay.overlay
    modal: true
    width: parent ? Math.min(parent.width - 48, 760) : 0
    height: parent ? Math.round(parent.height * 0.8) : 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: pieces.text = ""

    LongTextModel {
        id: pieces
    }

    background: Rectangle {
        color: Theme.surface
        radius: 16
        border.width: 1
        border.color: Theme.divider
    }

    contentItem: Item {
        ListView {
            id: list
            objectName: "wholeTextPieces"
            anchors.fill: parent
            anchors.margins: 20
            anchors.bottomMargin: 64
            clip: true
            model: pieces
            // A few pieces ahead, so scrolling rarely waits for a layout.
            cacheBuffer: 800
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: TextEdit {
                objectName: "wholeTextPiece"
                required property string piece
                width: ListView.view.width - 12
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: piece
                color: Theme.text
                selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
                selectedTextColor: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 15
            }
        }
        GradientActionButton {
            objectName: "wholeTextClose"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            width: 140
            height: 40
            outlined: true
            label: Texts.s.close
            onPressed: view.close()
        }
    }
}
