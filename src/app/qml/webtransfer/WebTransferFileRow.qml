import QtQuick
import Parlio.Core

// One offered or uploaded file: icon, name, size, and for uploads "open" and "viewLocation".
Rectangle {
    id: row
    property string name
    property string size
    property bool actions: false
    signal openRequested()
    signal revealRequested()
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: Theme.elevatedSurface
    border.width: 1
    border.color: Theme.softBorder

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        Row {
            width: parent.width
            spacing: 10
            PagesGlyph { id: fileGlyph; glyph: "\ue24d"; size: 22 }
            Text {
                width: parent.width - fileGlyph.width - sizeText.implicitWidth - 20
                anchors.verticalCenter: parent.verticalCenter
                text: row.name
                color: Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyMedium.size
            }
            Text {
                id: sizeText
                objectName: "fileSize"
                anchors.verticalCenter: parent.verticalCenter
                text: row.size
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySmall.size
            }
        }
        Flow {
            objectName: "uploadActions"
            width: parent.width
            visible: row.actions
            spacing: 16
            PagesButton {
                objectName: "openUpload"
                width: Math.min(implicitWidth, parent.width)
                outlined: true
                minimumHeight: 32
                glyph: "\ue89e"
                label: Texts.languageCode, Texts.t("open")
                onClicked: row.openRequested()
            }
            PagesButton {
                objectName: "revealUpload"
                width: Math.min(implicitWidth, parent.width)
                outlined: true
                minimumHeight: 32
                glyph: "\ue2c7"
                label: Texts.languageCode, Texts.t("viewLocation")
                onClicked: row.revealRequested()
            }
        }
    }
}
