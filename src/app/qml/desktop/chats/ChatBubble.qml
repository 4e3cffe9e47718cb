import QtQuick
import Parlio.Core

// One message of the conversation: previews, title, status and saved lines, the progress panel,
// the open buttons and the receive/reject row. A click opens a finished file; a right click or a
// long press opens the action menu while the message allows an action.
Rectangle {
    id: root
    property var row
    property string contactId
    property real maxWidth: 560
    property MessageActions actions
    signal menuRequested(string messageId, real x, real y)
    // A right click on a selection in the text: the text's own menu, at the pointer.
    signal selectionMenuRequested(var textItem, real x, real y)
    signal detailsRequested(string messageId)
    signal wholeTextRequested(string messageId)

    readonly property bool outgoing: row.outgoing
    readonly property color titleColor: outgoing ? "white" : (Theme.dark ? "#F2F5FB" : "#14213D")
    readonly property color secondaryColor: outgoing ? Qt.rgba(1, 1, 1, 0.78) : (Theme.dark ? "#8E9CB3" : "#6B7280")
    readonly property color controlColor: outgoing ? "white" : Theme.accent
    readonly property color trackColor: outgoing ? Qt.rgba(1, 1, 1, 0.25)
                                                 : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
    readonly property color pictureColor: outgoing ? Qt.rgba(1, 1, 1, 0.18) : (Theme.dark ? "#24344C" : "#E8EDF7")
    readonly property bool groupPreview: row.isImage && row.tileCount >= 2
    readonly property real previewWidth: row.isVideo || (row.isImage && !groupPreview) ? 260 : (groupPreview ? 360 : 0)
    readonly property real innerWidth: Math.min(maxWidth - 40, Math.max(previewWidth, titleProbe.implicitWidth,
        statusText.visible ? statusProbe.advanceWidth + 1 : 0, savedText.visible ? savedProbe.advanceWidth + 1 : 0,
        progress.visible ? 280 : 0, root.row.canOpen ? fileRow.naturalWidth : 0,
        root.row.awaitsDecision ? decision.implicitWidth : 0, 24))

    objectName: "bubble_" + row.messageId
    width: innerWidth + 40
    height: column.height + 30
    radius: 14
    color: outgoing ? Theme.accent : (Theme.dark ? "#243147" : "white")
    border.width: outgoing ? 0 : 1
    border.color: Theme.dark ? "#2C384D" : "#D7E4F6"

    MouseArea {
        objectName: "bubbleArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: root.row.canOpen ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: mouse => {
            if (mouse.button === Qt.LeftButton && root.row.canOpen)
                root.actions.open(root.contactId, root.row.messageId)
        }
        onPressed: mouse => {
            if (mouse.button !== Qt.RightButton)
                return
            const onText = titleText.mapFromItem(this, mouse.x, mouse.y)
            if (root.row.titleSelectable && titleText.selectedText !== "" && titleText.contains(onText))
                root.selectionMenuRequested(titleText, onText.x, onText.y)
            else if (root.row.hasActions)
                root.menuRequested(root.row.messageId, mouse.x, mouse.y)
        }
        onPressAndHold: mouse => {
            if (mouse.button === Qt.LeftButton && root.row.hasActions)
                root.menuRequested(root.row.messageId, root.width / 2, root.height / 2)
        }
    }

    // Natural widths of the lines, so the bubble is as wide as its longest line.
    TextMetrics {
        id: titleProbe
        text: root.row.title
        font: titleText.font
        readonly property real implicitWidth: advanceWidth + 2
    }
    TextMetrics {
        id: statusProbe
        text: root.row.statusLine
        font: statusText.font
    }
    TextMetrics {
        id: savedProbe
        text: root.row.savedLine
        font: savedText.font
    }

    Column {
        id: column
        x: 20
        y: 15
        width: root.innerWidth
        spacing: 0

        VideoThumbnail {
            id: thumbnail
            contactId: root.contactId
            messageId: root.row.messageId
            // Asked again once the file has arrived.
            active: root.row.isVideo && root.row.status !== "receiving" && root.row.status !== "pending"
        }
        BubblePicture {
            objectName: "singlePreview"
            visible: (root.row.isImage && !root.groupPreview) || root.row.isVideo
            width: 260
            height: visible ? 160 : 0
            color: root.pictureColor
            source: root.row.isVideo ? thumbnail.source : root.row.previewSource
            video: root.row.isVideo
            Rectangle {
                visible: root.row.isVideo
                anchors.centerIn: parent
                width: 48
                height: 48
                radius: 24
                color: Qt.rgba(0, 0, 0, 0.45)
                DesktopIcon {
                    anchors.centerIn: parent
                    glyph: 0xe037
                    size: 30
                    color: "white"
                }
            }
        }
        Row {
            objectName: "tileGrid"
            visible: root.groupPreview
            width: 360
            height: visible ? 118 : 0
            spacing: 8
            Repeater {
                model: root.groupPreview ? root.row.tileSources : []
                BubblePicture {
                    required property string modelData
                    required property int index
                    objectName: "tile" + index
                    width: (360 - 8 * (root.row.tileCount - 1)) / root.row.tileCount
                    height: 118
                    color: root.pictureColor
                    source: modelData
                    iconSize: 34
                    Rectangle {
                        objectName: "tileHiddenCount"
                        visible: index === root.row.tileCount - 1 && root.row.hiddenCount > 0
                        anchors.fill: parent
                        color: Qt.rgba(0, 0, 0, 0.48)
                        Text {
                            anchors.centerIn: parent
                            text: "+" + root.row.hiddenCount
                            color: "white"
                            font.family: Theme.fontFamily
                            font.pixelSize: 24
                            font.weight: Font.ExtraBold
                        }
                    }
                }
            }
        }
        Item { width: 1; height: root.previewWidth > 0 ? 10 : 0 }

        TextEdit {
            id: titleText
            objectName: "bubbleTitle"
            width: parent.width
            readOnly: true
            selectByMouse: root.row.titleSelectable
            activeFocusOnPress: root.row.titleSelectable
            wrapMode: TextEdit.Wrap
            text: root.row.title
            color: root.titleColor
            selectionColor: root.outgoing ? Qt.rgba(1, 1, 1, 0.35) : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
            selectedTextColor: root.titleColor
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: root.row.titleSelectable ? Font.Normal : Font.DemiBold
            enabled: root.row.titleSelectable
        }
        // A long text shows its start; the whole opens in a view of its own.
        Text {
            id: showAll
            objectName: "bubbleShowAll"
            visible: root.row.titleCut
            topPadding: 8
            text: Texts.s.showAll
            color: root.controlColor
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            font.underline: showAllArea.containsMouse
            MouseArea {
                id: showAllArea
                objectName: "bubbleShowAllArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.wholeTextRequested(root.row.messageId)
            }
        }

        Text {
            id: statusText
            objectName: "bubbleStatusLine"
            visible: text !== ""
            topPadding: 8
            width: parent.width
            wrapMode: Text.Wrap
            text: root.row.statusLine
            color: root.secondaryColor
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        Text {
            id: savedText
            objectName: "bubbleSavedLine"
            visible: text !== ""
            topPadding: 8
            width: parent.width
            wrapMode: Text.Wrap
            text: root.row.savedLine
            color: root.secondaryColor
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
        Item { width: 1; height: progress.visible ? 10 : 0 }
        BubbleProgressPanel {
            id: progress
            objectName: "progressPanel"
            // A queued item has no progress yet, but can be cancelled from here.
            visible: root.row.showsProgress || (root.row.status === "queued" && root.row.canCancel)
            width: parent.width
            row: root.row
            foreground: root.controlColor
            secondary: root.secondaryColor
            track: root.trackColor
            onPauseClicked: root.actions.pause(root.contactId, root.row.messageId)
            onResumeClicked: root.actions.resume(root.contactId, root.row.messageId)
            onCancelClicked: root.actions.cancel(root.contactId, root.row.messageId)
            onDetailsClicked: root.detailsRequested(root.row.messageId)
            onDiagnosticsClicked: Frame.copyTransferDiagnostics(root.row.fileName, root.contactId, root.row.messageId)
        }
        Item { width: 1; height: root.row.canOpen ? 12 : 0 }
        // Bound to the row's own condition: a child's `visible` turns false with its parent's,
        // so binding the wrapper to it would never show the buttons again once hidden.
        Item {
            visible: root.row.canOpen
            width: parent.width
            height: visible ? fileRow.height : 0
            Flow {
                id: fileRow
                objectName: "fileActionRow"
                spacing: 8
                anchors.right: root.outgoing ? parent.right : undefined
                width: Math.min(naturalWidth, parent.width)
                readonly property real naturalWidth: openButton.width + revealButton.width + 8
                BubbleButton {
                    id: openButton
                    objectName: "openButton"
                    minHeight: 34
                    glyph: 0xe89e
                    label: Texts.s.open
                    foreground: root.controlColor
                    onClicked: root.actions.open(root.contactId, root.row.messageId)
                }
                BubbleButton {
                    id: revealButton
                    objectName: "revealButton"
                    minHeight: 34
                    glyph: 0xe2c8
                    label: Texts.s.viewLocation
                    foreground: root.controlColor
                    onClicked: root.actions.reveal(root.contactId, root.row.messageId)
                }
            }
        }
        Item { width: 1; height: decision.visible ? 14 : 0 }
        Row {
            id: decision
            objectName: "decisionRow"
            visible: root.row.awaitsDecision
            spacing: 10
            BubbleButton {
                objectName: "receiveButton"
                look: "filled"
                label: Texts.s.receive
                foreground: Theme.accent
                onClicked: root.actions.accept(root.contactId, root.row.messageId)
            }
            BubbleButton {
                objectName: "rejectButton"
                look: "text"
                label: Texts.s.reject
                foreground: root.controlColor
                onClicked: root.actions.reject(root.contactId, root.row.messageId)
            }
        }
    }
}
