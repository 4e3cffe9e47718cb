import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// A card of link rows. Each item: {key, title, subtitle, asset, glyph}; a click is handed to
// `activated(key)`.
ProfilePageCard {
    id: card
    property string title
    property var items: []
    signal activated(string key)

    ColumnLayout {
        width: parent.width
        spacing: 0
        ProfileCardTitle {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            visible: card.title !== ""
            glyph: "\ue7ef"
            title: card.title
        }
        Repeater {
            model: card.items
            ColumnLayout {
                id: tile
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Rectangle { Layout.fillWidth: true; height: 1; color: Theme.divider; visible: tile.index > 0 }
                Item {
                    objectName: "linkTile_" + tile.modelData.key
                    Layout.fillWidth: true
                    implicitHeight: 60
                    RowLayout {
                        anchors.fill: parent
                        spacing: 14
                        Item {
                            width: 32; height: 32
                            AssetIcon {
                                anchors.centerIn: parent
                                visible: (tile.modelData.asset || "") !== ""
                                name: tile.modelData.asset || ""
                                size: 28
                                tile: true
                            }
                            PagesGlyph {
                                anchors.centerIn: parent
                                visible: (tile.modelData.asset || "") === ""
                                glyph: tile.modelData.glyph || ""
                                size: 22
                            }
                        }
                        Column {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                width: parent.width
                                text: Texts.languageCode, Texts.t(tile.modelData.title)
                                color: Theme.text
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.bodyLarge.size
                            }
                            Text {
                                width: parent.width
                                visible: (tile.modelData.subtitle || "") !== ""
                                text: Texts.languageCode, (tile.modelData.subtitle || "") !== "" ? Texts.t(tile.modelData.subtitle) : ""
                                color: "#E5484D"
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.bodySmall.size
                            }
                        }
                        PagesGlyph {
                            glyph: (tile.modelData.asset || "") !== "" ? "\ue5cc" : "\ue89e"
                            color: Theme.chevron
                            size: 20
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: card.activated(tile.modelData.key)
                    }
                }
            }
        }
    }
}
