import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The desktop history page: every transfer record, narrowed by a kind chip and the search, as a
// list (or a grid of tiles for images and videos), and on wide windows this month's figures.
Item {
    id: page
    objectName: "desktopHistoryPage"
    readonly property bool wide: history.isWide(body.width)
    property alias model: history

    DesktopHistoryModel {
        id: history
        objectName: "historyModel"
        pageShown: page.visible
    }

    DesktopTopBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        hint: Texts.s.searchFilesOrDevices
        filters: history.filterChoices
        selectedFilter: history.filter
        searchText: history.searchText
        onSearchEdited: text => history.searchText = text
        onFilterSelected: value => history.filter = value
    }

    Item {
        id: body
        objectName: "historyBody"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        readonly property real leftRoom: 24
        readonly property real rightRoom: page.wide ? 296 : 24
        readonly property real bottomRoom: page.wide ? 168 : 26

        Component {
            id: heading
            Column {
                width: parent ? parent.width : 0
                bottomPadding: 12
                spacing: 16
                Text {
                    objectName: "historyHeading"
                    text: history.heading
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "historyEmpty"
                    visible: text !== ""
                    text: history.emptyText
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }
            }
        }

        ListView {
            id: list
            objectName: "historyList"
            visible: !history.mediaGrid
            anchors.fill: parent
            anchors.leftMargin: body.leftRoom
            anchors.rightMargin: body.rightRoom
            clip: true
            bottomMargin: body.bottomRoom
            spacing: 10
            reuseItems: true
            model: history.mediaGrid ? null : history.rows
            header: Item {
                width: list.width
                height: listHeading.height
                Loader {
                    id: listHeading
                    width: parent.width
                    sourceComponent: heading
                }
            }
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: HistoryRow {
                width: list.width
                onOpenRequested: index => history.openRow(index)
                onDeleteRequested: index => history.deleteRow(index)
            }
        }

        GridView {
            id: grid
            objectName: "historyGrid"
            readonly property int columns: history.columnsFor(width - 8)
            visible: history.mediaGrid
            anchors.fill: parent
            anchors.leftMargin: body.leftRoom - 4
            anchors.rightMargin: body.rightRoom - 4
            clip: true
            bottomMargin: body.bottomRoom
            cellWidth: Math.floor(width / columns)
            cellHeight: cellWidth
            reuseItems: true
            model: history.mediaGrid ? history.rows : null
            header: Item {
                width: grid.width
                height: gridHeading.height
                Loader {
                    id: gridHeading
                    x: 4
                    width: parent.width - 8
                    sourceComponent: heading
                }
            }
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                id: cell
                required property int index
                required property string clockText
                required property bool canOpen
                required property bool canDelete
                required property bool isVideo
                required property bool outgoing
                required property bool endedBadly
                required property string pictureSource
                required property string accessibleName
                required property string contactId
                required property string messageId
                width: grid.cellWidth
                height: grid.cellHeight
                HistoryMediaTile {
                    objectName: "historyTile"
                    anchors.fill: parent
                    anchors.margins: 4
                    index: cell.index
                    clockText: cell.clockText
                    canOpen: cell.canOpen
                    canDelete: cell.canDelete
                    isVideo: cell.isVideo
                    outgoing: cell.outgoing
                    endedBadly: cell.endedBadly
                    pictureSource: cell.pictureSource
                    accessibleName: cell.accessibleName
                    contactId: cell.contactId
                    messageId: cell.messageId
                    onOpenRequested: index => history.openRow(index)
                    onDeleteRequested: index => history.deleteRow(index)
                }
            }
        }

        HistoryStatsCard {
            objectName: "historyStatsCard"
            visible: page.wide
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 24
            receivedText: history.receivedText
            sentText: history.sentText
            totalText: history.totalText
            fraction: history.fraction
        }
    }
}
