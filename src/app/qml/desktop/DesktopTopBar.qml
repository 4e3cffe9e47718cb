import QtQuick
import QtQuick.Layouts
import Parlio.Core

// The row at the head of every desktop page: a title or a search box, optional filter chips and
// the status icons. Below 760 px of its own width it is compact (chips on a second line) and
// below 560 px it drops the status icons.
Rectangle {
    id: root
    objectName: "desktopTopBar"
    readonly property string defaultHint: "Search devices or files..."
    property string hint: defaultHint
    property string title
    property var filters: []
    property var selectedFilter
    // The search box's text; pages bind it and hear every edit through `searchEdited`.
    property string searchText
    signal searchEdited(string text)
    signal filterSelected(var value)

    readonly property bool compact: width < 760
    readonly property bool hasFilters: filters.length > 0
    readonly property bool showsStatusIcons: !compact || width >= 560
    readonly property string shownHint: hint === defaultHint ? Texts.s.searchFilesOrDevices : hint

    implicitHeight: compact && hasFilters ? 112 : 64
    height: implicitHeight
    color: "transparent"

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.divider
    }

    Component {
        id: titleComponent
        ElidedText {
            objectName: "topBarTitle"
            text: root.title
            verticalAlignment: Text.AlignVCenter
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: Font.ExtraBold
        }
    }
    Component {
        id: searchComponent
        Item {
            implicitHeight: 38
            DesktopSearchBox {
                width: Math.min(430, parent.width)
                anchors.verticalCenter: parent.verticalCenter
                hint: root.shownHint
                text: root.searchText
                onEdited: (text) => root.searchEdited(text)
            }
        }
    }

    // Wide: one line, the status icons at the right edge, the rest ending 132 px before it.
    RowLayout {
        visible: !root.compact
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.right: parent.right
        anchors.rightMargin: 132
        y: 13
        height: 38
        spacing: 20
        Loader {
            Layout.fillWidth: true
            // A search box takes three shares beside the chips' four; a title takes the line.
            Layout.preferredWidth: root.hasFilters && root.title === "" ? 3 : -1
            Layout.fillHeight: true
            active: !root.compact
            sourceComponent: root.title !== "" ? titleComponent : searchComponent
        }
        DesktopFilterBar {
            visible: root.hasFilters
            Layout.fillWidth: true
            Layout.preferredWidth: 4
            filters: root.filters
            selected: root.selectedFilter
            onChipSelected: (value) => root.filterSelected(value)
        }
    }
    StatusIcons {
        visible: !root.compact
        anchors.right: parent.right
        anchors.rightMargin: 18
        y: (64 - height) / 2
    }

    // Compact: the primary element and (from 560 px) the compact icons, then the chips.
    RowLayout {
        visible: root.compact
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.right: parent.right
        anchors.rightMargin: 18
        y: root.hasFilters ? 14 : 13
        height: 38
        spacing: 12
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: root.compact
            sourceComponent: root.title !== "" ? titleComponent : searchComponent
        }
        StatusIcons {
            visible: root.showsStatusIcons
            compact: true
        }
    }
    DesktopFilterBar {
        visible: root.compact && root.hasFilters
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.right: parent.right
        anchors.rightMargin: 18
        y: 62 // 10 px below the first line
        filters: root.filters
        selected: root.selectedFilter
        onChipSelected: (value) => root.filterSelected(value)
    }
}
