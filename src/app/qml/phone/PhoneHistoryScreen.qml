import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The phone transfer history: search and kind chips, then the records in day groups (a
// three-column grid under the image and video chips), and a menu to refresh, clear the cache,
// clear the history or read the help. Deleting a record here also deletes its files.
Rectangle {
    id: screen
    objectName: "phoneHistoryScreen"
    property real topInset: 0
    signal closeRequested()
    // A folder transfer's details, shown in the transfer details sheet.
    signal transferDetailsRequested(string messageId)
    color: Theme.groupedBackground

    function close() {
        if (StackView.view)
            StackView.view.pop()
        else
            screen.closeRequested()
    }

    PhoneHistoryModel {
        id: history
        objectName: "phoneHistoryModel"
        pageShown: screen.visible
    }

    PhoneAppBar {
        id: bar
        y: screen.topInset
        width: parent.width
        title: Texts.languageCode, Texts.t("history")
        onBack: screen.close()
        Item {
            objectName: "historyMenuButton"
            width: 44
            height: 56
            PagesGlyph { anchors.centerIn: parent; glyph: "\ue5d3"; size: 26 }
            MouseArea { anchors.fill: parent; onClicked: menu.open() }
        }
    }

    Rectangle {
        id: band
        anchors.top: bar.bottom
        width: parent.width
        height: 44 + 12 + 34 + 12
        color: Theme.surface
        Rectangle {
            id: search
            x: 16
            y: 6
            width: parent.width - 32
            height: 44
            radius: 12
            color: Theme.groupedBackground
            PagesGlyph {
                id: glass
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                glyph: "\ue8b6"
                size: 20
                color: Theme.secondaryText
            }
            TextInput {
                id: field
                objectName: "historySearch"
                anchors.left: glass.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge.size
                onTextEdited: history.searchText = text
                Text {
                    objectName: "historySearchHint"
                    visible: field.text === ""
                    width: field.width
                    elide: Text.ElideRight
                    text: Texts.languageCode, Texts.t("searchFilesOrDevices")
                    color: Theme.secondaryText
                    font: field.font
                }
            }
        }
        // The chips are drawn 32 px high; the row is as high as their tap areas, which it
        // would cut otherwise.
        Flickable {
            id: chipsView
            objectName: "historyChips"
            anchors.top: search.bottom
            anchors.topMargin: 8 - chips.y
            x: 16
            width: parent.width - 32
            height: 44
            contentWidth: chips.implicitWidth
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: chips
                y: 6
                spacing: 8
                Repeater {
                    model: history.filterChoices
                    Rectangle {
                        required property var modelData
                        objectName: "historyChip_" + modelData.value
                        height: 32
                        width: chipText.implicitWidth + 26
                        radius: 16
                        color: modelData.selected ? (Theme.dark ? "#1E3A66" : "#E3EEFF") : Theme.groupedBackground
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: modelData.label
                            color: modelData.selected ? Theme.accent : Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodyMedium.size
                            font.weight: modelData.selected ? Font.DemiBold : Font.Normal
                        }
                        PhoneTouchArea {
                            objectName: "historyChipArea_" + modelData.value
                            onClicked: history.filter = modelData.value
                        }
                    }
                }
            }
        }
        // Where chips lie past an edge, that edge fades out: the row scrolls.
        Repeater {
            model: [
                { name: "historyChipsMoreBefore", before: true },
                { name: "historyChipsMoreAfter", before: false }
            ]
            Rectangle {
                required property var modelData
                objectName: modelData.name
                anchors.top: chipsView.top
                x: modelData.before ? chipsView.x : chipsView.x + chipsView.width - width
                width: 32
                height: chipsView.height
                visible: modelData.before ? chipsView.contentX > 1
                                          : chipsView.contentX + chipsView.width < chipsView.contentWidth - 1
                rotation: modelData.before ? 180 : 0
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0) }
                    GradientStop { position: 1; color: Theme.surface }
                }
            }
        }
    }

    Text {
        objectName: "historyEmpty"
        visible: history.shownCount === 0
        anchors.top: band.bottom
        anchors.topMargin: 60
        x: 24
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: history.emptyText
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyLarge.size
    }

    // Only the rows (or grid lines) scrolled into view are made; each day group starts with its
    // header, and under a media chip with a three-column grid of its own.
    Component {
        id: dayHeader
        Item {
            required property string section
            width: ListView.view.width
            height: headerText.implicitHeight + 16 + 8
            Text {
                id: headerText
                objectName: "dayHeader"
                x: 18
                y: 16
                width: parent.width - 18
                text: Texts.languageCode, Texts.t(parent.section)
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
    }

    ListView {
        id: list
        objectName: "historyList"
        visible: history.shownCount > 0 && !history.mediaGrid
        anchors.fill: parent
        anchors.topMargin: band.y + band.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: history.mediaGrid ? null : history.rows
        section.property: "section"
        section.delegate: dayHeader
        footer: Item { height: 24 }
        delegate: PhoneHistoryRow {
            required property var model
            width: list.width
            record: model
            onOpenRequested: history.openRecord(model.messageId)
            onDeleteRequested: history.deleteRecord(model.messageId)
            onDetailsRequested: {
                screen.transferDetailsRequested(model.messageId)
                detailsSheet.show(model.contactId, model.messageId)
            }
        }
    }

    ListView {
        id: grid
        objectName: "historyGrid"
        visible: history.shownCount > 0 && history.mediaGrid
        anchors.fill: parent
        anchors.topMargin: band.y + band.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: history.mediaGrid ? history.tiles : null
        section.property: "section"
        section.delegate: dayHeader
        footer: Item { height: 24 }
        readonly property int spacing: 4
        readonly property real cell: (width - 32 - 2 * spacing) / 3
        delegate: Item {
            id: line
            required property var tiles
            width: grid.width
            // The gap under a line belongs to its grid: the last line of a group has none, and
            // ends on a whole pixel so that the next header sits sharp.
            height: ListView.nextSection === ListView.section ? grid.cell + grid.spacing
                                                               : Math.ceil(y + grid.cell) - y
            Row {
                x: 16
                spacing: grid.spacing
                Repeater {
                    model: line.tiles
                    PhoneHistoryMediaTile {
                        required property var modelData
                        width: grid.cell
                        height: grid.cell
                        record: modelData
                        onOpenRequested: history.openRecord(modelData.messageId)
                        onDeleteRequested: history.deleteRecord(modelData.messageId)
                    }
                }
            }
        }
    }

    Popup {
        id: menu
        objectName: "historyMenu"
        x: screen.width - width - 12
        y: bar.y + bar.height - 6
        padding: 6
        background: DialogSurface {
            radius: 12
            border.width: 1
            border.color: Theme.softBorder
        }
        contentItem: Column {
            Repeater {
                model: [{ key: "refresh", value: "refresh" }, { key: "clearCache", value: "cache" },
                        { key: "clearHistory", value: "clear" }, { key: "help", value: "help" }]
                Item {
                    required property var modelData
                    objectName: "historyMenu_" + modelData.value
                    width: 200
                    height: 44
                    Text {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.languageCode, Texts.t(modelData.key)
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodyLarge.size
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            const value = modelData.value
                            menu.close()
                            if (value === "help")
                                help.open()
                            else
                                history.menuAction(value)
                        }
                    }
                }
            }
        }
    }

    Popup {
        id: help
        objectName: "historyHelp"
        anchors.centerIn: parent
        width: Math.min(320, screen.width - 48)
        modal: true
        padding: 20
        background: DialogSurface { radius: 14 }
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                text: Texts.languageCode, Texts.t("history")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleMedium.size
                font.weight: Font.Bold
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Texts.languageCode, Texts.t("historyHelpText")
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyMedium.size
            }
            Text {
                objectName: "historyHelpOk"
                Layout.alignment: Qt.AlignRight
                text: Texts.languageCode, Texts.t("ok")
                color: Theme.accent
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge.size
                font.weight: Font.DemiBold
                PhoneTouchArea { objectName: "historyHelpOkArea"; onClicked: help.close() }
            }
        }
    }

    TransferDetailsSheet {
        id: detailsSheet
    }
}
