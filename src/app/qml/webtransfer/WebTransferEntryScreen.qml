import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The browser-transfer screen: start a session, then its code, QR code, address, phase, the
// offered and uploaded files and the stop button. The desktop layout shows the column alone on
// its tinted background; the phone layout adds a title and keeps clear of the floating tab bar.
Rectangle {
    id: screen
    objectName: "webTransferScreen"
    property bool desktopLayout: false
    // The phone layout's bottom inset under the floating tab bar.
    property real bottomInset: 0
    color: Theme.dark ? "#121A2B" : "#F4F8FF"

    component SectionLabel: Text {
        width: parent ? parent.width : 0
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleMedium.size
        font.weight: Font.DemiBold
    }
    component SecondaryText: Text {
        width: parent ? parent.width : 0
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyMedium.size
    }
    component SessionCard: Rectangle {
        width: parent ? parent.width : 0
        radius: 14
        color: Theme.elevatedSurface
        border.width: 1
        border.color: Theme.softBorder
    }

    Text {
        id: phoneTitle
        visible: !screen.desktopLayout
        height: visible ? 56 : 0
        width: parent.width
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        text: Texts.languageCode, Texts.t("webTransfer")
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleLarge.size
        font.weight: Font.Bold
    }

    Flickable {
        id: flick
        objectName: "webTransferScroll"
        anchors.fill: parent
        anchors.topMargin: phoneTitle.height
        contentHeight: column.height + 48 + (screen.desktopLayout ? 0 : screen.bottomInset + 102)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        // Positioners, not layouts: the wrapped texts here take their width from a binding, so a
        // new width never re-enters a layout pass that is still running.
        Column {
            id: column
            x: 24
            y: 24
            width: flick.width - 48
            spacing: 14

            SecondaryText { text: Texts.languageCode, Texts.t("webTransferDescription") }

            PagesButton {
                objectName: "startButton"
                width: parent.width
                visible: !WebTransferScreen.active
                glyph: "\ue157"
                busy: WebTransferScreen.starting
                actionable: !WebTransferScreen.starting
                label: Texts.languageCode, Texts.t("createWebTransferSession")
                onClicked: WebTransferScreen.start()
            }

            Column {
                objectName: "sessionColumn"
                visible: WebTransferScreen.active
                width: parent.width
                spacing: 14

                SectionLabel {
                    visible: WebTransferScreen.shortCode !== ""
                    text: Texts.languageCode, Texts.t("webTransferShortCodeLabel")
                }
                SessionCard {
                    visible: WebTransferScreen.shortCode !== ""
                    implicitHeight: 72
                    Text {
                        objectName: "shortCode"
                        anchors.centerIn: parent
                        text: WebTransferScreen.shortCode
                        color: "#2F7DFF"
                        font.family: Theme.fontFamily
                        font.pixelSize: 28
                        font.weight: Font.ExtraBold
                        font.letterSpacing: 6
                    }
                }

                SectionLabel {
                    visible: WebTransferScreen.url !== ""
                    text: Texts.languageCode, Texts.t("webTransferQrCodeLabel")
                }
                SessionCard {
                    objectName: "qrPreview"
                    visible: WebTransferScreen.url !== ""
                    implicitHeight: 220 + 32
                    BusyIndicator {
                        objectName: "qrSpinner"
                        anchors.centerIn: parent
                        width: 48
                        height: 48
                        visible: WebTransferScreen.qrPending
                        running: WebTransferScreen.qrPending
                    }
                    Rectangle {
                        // The picture carries its own white margin; the rounded corners only cut it.
                        anchors.centerIn: parent
                        width: 220
                        height: 220
                        radius: 10
                        color: "white"
                        visible: WebTransferScreen.qrSource !== ""
                        clip: true
                        Image {
                            objectName: "qrImage"
                            anchors.fill: parent
                            source: WebTransferScreen.qrSource
                            smooth: false
                            fillMode: Image.PreserveAspectFit
                        }
                    }
                    Text {
                        objectName: "qrUnavailable"
                        anchors.centerIn: parent
                        width: parent.width - 32
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        visible: !WebTransferScreen.qrPending && WebTransferScreen.qrSource === ""
                        text: Texts.languageCode, Texts.t("webTransferQrCodeUnavailable")
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodyMedium.size
                    }
                }
                PagesButton {
                    objectName: "saveQrButton"
                    width: parent.width
                    visible: WebTransferScreen.url !== ""
                    outlined: true
                    glyph: "\ue2c4"
                    busy: WebTransferScreen.saving
                    actionable: WebTransferScreen.canSaveQr
                    label: Texts.languageCode, Texts.t("saveWebTransferQrCode")
                    onClicked: WebTransferScreen.saveQr()
                }
                SectionLabel {
                    visible: WebTransferScreen.url !== ""
                    text: Texts.languageCode, Texts.t("webTransferAddressLabel")
                }
                SessionCard {
                    visible: WebTransferScreen.url !== ""
                    implicitHeight: address.implicitHeight + 28
                    TextEdit {
                        id: address
                        objectName: "addressText"
                        anchors.fill: parent
                        anchors.margins: 14
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: WebTransferScreen.url
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodyMedium.size
                    }
                }
                PagesButton {
                    objectName: "copyAddressButton"
                    width: parent.width
                    visible: WebTransferScreen.url !== ""
                    outlined: true
                    glyph: "\ue14d"
                    label: Texts.languageCode, Texts.t("copyWebTransferAddress")
                    onClicked: WebTransferScreen.copyUrl()
                }

                Rectangle {
                    objectName: "phaseBanner"
                    width: parent.width
                    implicitHeight: phaseText.implicitHeight + 24
                    radius: 12
                    color: Qt.rgba(0x1F / 255, 0x9D / 255, 0x55 / 255, 0.08)
                    border.width: 1
                    border.color: "#1F9D55"
                    Text {
                        id: phaseText
                        anchors.fill: parent
                        anchors.margins: 12
                        wrapMode: Text.Wrap
                        text: Texts.languageCode, Texts.t(WebTransferScreen.authorized ? "webTransferPhaseAuthorized" : "webTransferPhaseInactive")
                        color: "#1F9D55"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodyMedium.size
                    }
                }

                PagesButton {
                    objectName: "pickFilesButton"
                    width: parent.width
                    visible: WebTransferScreen.authorized
                    glyph: "\ue2c6"
                    label: Texts.languageCode, Texts.t("pickWebTransferFiles")
                    onClicked: WebTransferScreen.pickFiles()
                }
                SectionLabel {
                    visible: WebTransferScreen.sharedFiles.length > 0
                    text: Texts.languageCode, Texts.t("webTransferSharedFiles")
                }
                Repeater {
                    model: WebTransferScreen.sharedFiles
                    WebTransferFileRow {
                        required property var modelData
                        width: parent ? parent.width : 0
                        objectName: "sharedRow"
                        name: modelData.name
                        size: modelData.size
                    }
                }
                SectionLabel {
                    visible: WebTransferScreen.receivedFiles.length > 0
                    text: Texts.languageCode, Texts.t("webTransferReceivedFiles")
                }
                Repeater {
                    model: WebTransferScreen.receivedFiles
                    WebTransferFileRow {
                        required property var modelData
                        required property int index
                        width: parent ? parent.width : 0
                        objectName: "receivedRow"
                        name: modelData.name
                        size: modelData.size
                        actions: true
                        onOpenRequested: WebTransferScreen.openReceived(index)
                        onRevealRequested: WebTransferScreen.revealReceived(index)
                    }
                }

                PagesButton {
                    objectName: "stopButton"
                    width: parent.width
                    outlined: true
                    glyph: "\ue047"
                    busy: WebTransferScreen.stopping
                    actionable: !WebTransferScreen.stopping
                    label: Texts.languageCode, Texts.t("stopWebTransferSession")
                    onClicked: WebTransferScreen.stop()
                }
            }

            SecondaryText { text: Texts.languageCode, Texts.t("webTransferTips") }
        }
    }
}
