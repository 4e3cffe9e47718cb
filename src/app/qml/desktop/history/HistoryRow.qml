import QtQuick
import QtQuick.Layouts
import Parlio.Core

// One record of the history list: its icon or picture, title, kind and size, status, time, where
// it was saved, and the open and delete buttons.
Rectangle {
    id: row
    required property int index
    required property string title
    required property string kindLabel
    required property string statusText
    required property color statusColor
    required property string timeText
    required property string savedLine
    required property bool canOpen
    required property bool canDelete
    required property string kindIcon
    required property string pictureSource
    required property bool endedBadly
    required property bool isVideo
    required property string contactId
    required property string messageId
    signal openRequested(int index)
    signal deleteRequested(int index)

    implicitHeight: Math.max(78, content.implicitHeight + 24)
    radius: 16
    color: Theme.elevatedSurface
    border.width: 1
    border.color: Theme.softBorder

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 14

        VideoThumbnail {
            id: thumbnail
            contactId: row.contactId
            messageId: row.messageId
            active: row.isVideo
        }
        HistoryRowLeading {
            kindIcon: row.kindIcon
            pictureSource: row.isVideo ? thumbnail.source : row.pictureSource
            endedBadly: row.endedBadly
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "historyRowTitle"
                Layout.fillWidth: true
                text: row.title
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "historyRowDetails"
                Layout.fillWidth: true
                textFormat: Text.StyledText
                text: row.esc(row.kindLabel) + "  ·  <font color=\"" + row.statusColor + "\">" + row.esc(row.statusText)
                      + "</font>  ·  " + row.esc(row.timeText)
                color: Theme.secondaryText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            Text {
                objectName: "historyRowSaved"
                Layout.fillWidth: true
                visible: row.savedLine !== ""
                text: row.savedLine
                color: Theme.secondaryText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
        DesktopPageGlyphButton {
            objectName: "historyOpen"
            code: 0xe2c7
            enabled: row.canOpen
            tip: Texts.s[row.canOpen ? "open" : "notSaved"]
            onClicked: row.openRequested(row.index)
        }
        DesktopPageGlyphButton {
            objectName: "historyDelete"
            Layout.leftMargin: 12 - content.spacing
            code: 0xe872
            tint: Theme.error
            enabled: row.canDelete
            tip: Texts.s.delete
            onClicked: row.deleteRequested(row.index)
        }
    }

    // Record names are shown as written, never as markup.
    function esc(value) {
        return String(value).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
}
