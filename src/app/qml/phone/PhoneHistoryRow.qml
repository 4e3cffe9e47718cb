import QtQuick
import QtQuick.Controls.Basic
import Parlio
import Parlio.Core

// One history record: leading square, title, peer line and detail line, the details and delete
// buttons, and at the right the clock time over the direction and status. A tap opens the file.
Rectangle {
    id: row
    property var record: ({})
    signal openRequested()
    signal deleteRequested()
    signal detailsRequested()
    objectName: "historyRow_" + (record.messageId || "")
    implicitHeight: Math.max(74, texts.implicitHeight + 22)
    color: area.pressed && record.canOpen ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.06) : Theme.surface

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: if (row.record.canOpen) row.openRequested()
    }
    PhoneHistoryLeading {
        id: leading
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        row: row.record
    }
    Column {
        id: texts
        anchors.left: leading.right
        anchors.leftMargin: 12
        anchors.right: buttons.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "rowTitle"
            width: parent.width
            text: row.record.title || ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: row.record.endedBadly ? "#FF3B30" : Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.Medium
        }
        Text {
            objectName: "rowSubtitle"
            width: parent.width
            text: row.record.subtitle || ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall.size
        }
        Text {
            objectName: "rowDetail"
            width: parent.width
            text: row.record.detail || ""
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall.size
        }
    }
    // Each glyph sits in a slot narrower than its tap area (44 px), which reaches into the gaps
    // beside it, so the two buttons take little of the texts' width.
    Row {
        id: buttons
        anchors.right: trailing.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20
        PagesGlyph {
            objectName: "detailsButton"
            visible: row.record.hasFolderFiles || false
            width: 24; height: 32
            glyph: "\ue896"
            size: 20
            PhoneTipArea {
                objectName: "detailsButtonArea"
                tip: Texts.languageCode, Texts.t("transferDetails")
                onClicked: row.detailsRequested()
            }
        }
        PagesGlyph {
            objectName: "deleteButton"
            visible: row.record.canDelete || false
            width: 24; height: 32
            glyph: "\ue872"
            size: 20
            color: Theme.secondaryText
            PhoneTipArea {
                objectName: "deleteButtonArea"
                tip: Texts.languageCode, Texts.t("delete")
                onClicked: row.deleteRequested()
            }
        }
    }
    Column {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            anchors.right: parent.right
            text: row.record.clockText || ""
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
        Row {
            anchors.right: parent.right
            spacing: 3
            AssetIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: !row.record.endedBadly
                name: row.record.outgoing ? "transfer.upload" : "transfer.download"
                size: 11
            }
            Text {
                objectName: "rowStatus"
                text: row.record.statusText || ""
                color: row.record.endedBadly ? "#FF3B30" : (row.record.outgoing ? Theme.secondaryText : Theme.accent)
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }
    Rectangle {
        anchors.left: texts.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.hairline
    }
}
