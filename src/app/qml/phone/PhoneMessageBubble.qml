import QtQuick
import Parlio.Core

// One message of the phone chat: preview or kind icon, title, status line, saved place, the
// progress panel, the file row, the accept/reject row and "resend", in a bubble of at most 300 px
// (outgoing on the right with the blue gradient). A tap opens the file, pictures in the viewer;
// a long press asks for the floating action bar.
Item {
    id: root
    objectName: "bubble-" + messageId
    required property int index
    required property string messageId
    required property bool outgoing
    required property string kind
    required property string status
    required property string title
    required property bool titleCut
    required property string statusLineWithSize
    required property string savedLine
    required property bool showsProgress
    required property real progress
    required property string percentText
    required property bool showsTip
    required property bool canPause
    required property bool canResume
    required property string resumeText
    required property bool canCancel
    required property bool canShowDetails
    required property bool showsDiagnostics
    required property bool canOpen
    required property bool showsFileDetails
    required property bool awaitsDecision
    required property bool canResend
    required property var images
    required property string fileName
    property string contactId
    property MessageActions actions
    signal showDetails(string messageId)
    signal showWholeText(string messageId)
    signal openViewer(string messageId, var images)
    signal showActions(string messageId, point globalPoint)

    readonly property real maxWidth: 300
    readonly property color foreground: outgoing ? "white" : Theme.accent
    readonly property color titleColor: outgoing ? "white" : (Theme.dark ? "#F2F5FB" : "#14213D")
    readonly property color lineColor: outgoing ? Qt.rgba(1, 1, 1, 0.78) : (Theme.dark ? "#8E9CB3" : "#6B7280")
    readonly property real innerWidth: Math.min(maxWidth, width - 28) - 26

    height: bubble.height + 8

    // Pictures open in the viewer, other files in their program.
    function tapOpen() {
        if (!root.canOpen)
            return;
        if (root.kind === "image")
            root.openViewer(root.messageId, root.images);
        else
            root.actions.open(root.contactId, root.messageId);
    }

    // Incoming bubbles float on a soft blue shadow (a darker one in the dark theme); outgoing
    // ones carry their gradient alone.
    SoftShadow {
        objectName: "bubbleShadow"
        visible: !root.outgoing
        x: bubble.x
        y: bubble.y
        width: bubble.width
        height: bubble.height
        radius: bubble.radius
        shadows: [Theme.dark ? { color: "#59000000", x: 0, y: 6, blur: 16, spread: -4 }
                             : { color: "#247DB6F8", x: 0, y: 6, blur: 16, spread: -4 }]
    }
    Rectangle {
        id: bubble
        objectName: "bubbleBody"
        x: root.outgoing ? root.width - 14 - width : 14
        width: Math.min(root.maxWidth, content.implicitWidth + 26)
        height: content.implicitHeight + 20
        radius: 18
        color: root.outgoing ? "transparent" : (Theme.dark ? "#243147" : "#F7FFFFFF")
        border.width: root.outgoing ? 0 : 1
        border.color: Theme.dark ? "#405B9FFF" : "#337DB6F8"

        // From the top-left to the bottom-right corner.
        RoundedGradient {
            objectName: "bubbleOutgoingFill"
            visible: root.outgoing
            anchors.fill: parent
            radius: parent.radius
            colors: ["#65B7FF", "#2F7DFF", "#1667F2"]
        }

        MouseArea {
            objectName: "bubbleTapArea"
            anchors.fill: parent
            onClicked: root.tapOpen()
            onPressAndHold: (mouse) => root.showActions(root.messageId, mapToGlobal(mouse.x, mouse.y))
        }

        Column {
            id: content
            x: 13
            y: 10
            width: root.innerWidth
            spacing: 0

            Loader {
                active: root.kind === "image" || root.kind === "video"
                visible: active
                sourceComponent: PhoneMediaPreview {
                    kind: root.kind
                    images: root.images
                    contactId: root.contactId
                    messageId: root.messageId
                    // Asked again once the file has arrived.
                    thumbnailActive: root.status !== "receiving" && root.status !== "pending"
                    outgoing: root.outgoing
                    maxWidth: root.innerWidth
                }
            }
            Item {
                visible: root.kind === "image" || root.kind === "video"
                width: 1
                height: 8
            }
            DesktopIcon {
                objectName: "bubbleKindIcon"
                visible: root.kind === "audio" || root.kind === "file" || root.kind === "folderZip"
                glyph: root.kind === "audio" ? 0xE1B8 : (root.kind === "file" ? 0xE873 : 0xE149)
                size: 30
                color: root.foreground
            }
            Item {
                visible: root.kind === "audio" || root.kind === "file" || root.kind === "folderZip"
                width: 1
                height: 8
            }
            Text {
                objectName: "bubbleTitle"
                width: Math.min(implicitWidth, root.innerWidth)
                wrapMode: Text.Wrap
                text: root.title
                color: root.titleColor
                font.family: Theme.fontFamily
                font.pixelSize: 15
            }
            // A long text shows its start; the whole opens in a view of its own.
            Text {
                objectName: "bubbleShowAll"
                visible: root.titleCut
                topPadding: 6
                text: Texts.s.showAll
                color: root.outgoing ? "white" : Theme.accent
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                TapHandler {
                    onTapped: root.showWholeText(root.messageId)
                }
            }
            Text {
                objectName: "bubbleStatusLine"
                visible: root.statusLineWithSize !== ""
                topPadding: 6
                width: Math.min(implicitWidth, root.innerWidth)
                wrapMode: Text.Wrap
                text: root.statusLineWithSize
                color: root.lineColor
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Text {
                objectName: "bubbleSavedLocation"
                visible: root.savedLine !== ""
                topPadding: 6
                width: Math.min(implicitWidth, root.innerWidth)
                wrapMode: Text.Wrap
                text: root.savedLine
                color: root.lineColor
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Loader {
                objectName: "bubbleProgressLoader"
                active: root.showsProgress
                visible: active
                sourceComponent: Column {
                    objectName: "bubbleProgressPanel"
                    topPadding: 8
                    width: root.innerWidth
                    Text {
                        visible: root.showsTip
                        width: parent.width
                        bottomPadding: 8
                        wrapMode: Text.Wrap
                        text: Texts.s.keepForegroundTip
                        color: root.lineColor
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                    }
                    Rectangle {
                        width: parent.width
                        height: 5
                        radius: 2.5
                        color: root.outgoing ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14)
                        Rectangle {
                            objectName: "bubbleProgressFill"
                            width: parent.width * root.progress
                            height: parent.height
                            radius: 2.5
                            color: root.foreground
                        }
                    }
                    Item { width: 1; height: 6 }
                    Flow {
                        width: parent.width
                        spacing: 8
                        Text {
                            objectName: "bubblePercent"
                            height: 30
                            verticalAlignment: Text.AlignVCenter
                            text: root.percentText
                            color: root.foreground
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Bold
                        }
                        PhoneBubbleActionButton {
                            objectName: "bubblePause"
                            visible: root.canPause
                            label: Texts.s.pause
                            glyph: 0xE034
                            tint: root.foreground
                            onPressed: root.actions.pause(root.contactId, root.messageId)
                        }
                        PhoneBubbleActionButton {
                            objectName: "bubbleResume"
                            visible: root.canResume
                            label: root.resumeText
                            glyph: 0xE037
                            tint: root.foreground
                            onPressed: root.actions.resume(root.contactId, root.messageId)
                        }
                        PhoneBubbleActionButton {
                            objectName: "bubbleCancel"
                            visible: root.canCancel
                            label: Texts.s.cancelTransfer
                            glyph: 0xE5CD
                            tint: root.foreground
                            onPressed: root.actions.cancel(root.contactId, root.messageId)
                        }
                        PhoneBubbleActionButton {
                            objectName: "bubbleDetails"
                            visible: root.canShowDetails
                            label: Texts.s.transferDetails
                            glyph: 0xE241
                            tint: root.foreground
                            onPressed: root.showDetails(root.messageId)
                        }
                        PhoneBubbleActionButton {
                            visible: root.showsDiagnostics
                            label: Texts.s.copyTransferDiagnostics
                            glyph: 0xE14F
                            tint: root.foreground
                            onPressed: Frame.copyTransferDiagnostics(root.fileName, root.contactId, root.messageId)
                        }
                    }
                }
            }
            Loader {
                objectName: "bubbleFileRowLoader"
                active: root.canOpen
                visible: active
                sourceComponent: Flow {
                    objectName: "bubbleFileRow"
                    topPadding: 10
                    width: root.innerWidth
                    spacing: 8
                    PhoneBubbleActionButton {
                        objectName: "bubbleOpen"
                        label: Texts.s.open
                        glyph: 0xE89E
                        tint: root.foreground
                        onPressed: root.tapOpen()
                    }
                    PhoneBubbleActionButton {
                        objectName: "bubbleReveal"
                        label: root.outgoing ? Texts.s.viewLocation : Texts.s.folder
                        glyph: root.outgoing ? 0xE2C8 : 0xE2C7
                        tint: root.foreground
                        onPressed: root.actions.reveal(root.contactId, root.messageId)
                    }
                    PhoneBubbleActionButton {
                        objectName: "bubbleFileDetails"
                        visible: root.showsFileDetails
                        label: Texts.s.transferDetails
                        glyph: 0xE241
                        tint: root.foreground
                        onPressed: root.showDetails(root.messageId)
                    }
                    PhoneBubbleActionButton {
                        visible: root.showsDiagnostics
                        label: Texts.s.copyTransferDiagnostics
                        glyph: 0xE14F
                        tint: root.foreground
                        onPressed: Frame.copyTransferDiagnostics(root.fileName, root.contactId, root.messageId)
                    }
                }
            }
            Row {
                objectName: "bubbleConfirmRow"
                visible: root.awaitsDecision
                topPadding: 10
                spacing: 8
                Rectangle {
                    objectName: "bubbleReceive"
                    width: receiveText.implicitWidth + 24
                    height: 32
                    radius: 16
                    color: Theme.accent
                    Text {
                        id: receiveText
                        anchors.centerIn: parent
                        text: Texts.s.receive
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.Bold
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.actions.accept(root.contactId, root.messageId)
                    }
                }
                Text {
                    objectName: "bubbleReject"
                    height: 32
                    leftPadding: 8
                    rightPadding: 8
                    verticalAlignment: Text.AlignVCenter
                    text: Texts.s.reject
                    color: Theme.accent
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Bold
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.actions.reject(root.contactId, root.messageId)
                    }
                }
            }
            Item {
                visible: root.canResend
                width: resendButton.width
                height: resendButton.height + 10
                PhoneBubbleActionButton {
                    id: resendButton
                    objectName: "bubbleResend"
                    y: 10
                    label: Texts.s.resend
                    glyph: 0xE5D5 // refresh
                    tint: "white"
                    onPressed: root.actions.resend(root.contactId, root.messageId)
                }
            }
        }
    }
}
