import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The browser-transfer page: the top bar titled "webTransfer" over the browser-transfer screen.
Item {
    id: page
    objectName: "desktopWebTransferPage"
    property Component topBar: defaultTopBar

    Component {
        id: defaultTopBar
        DesktopTopBar { title: Texts.s.webTransfer }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Loader {
            Layout.fillWidth: true
            sourceComponent: page.topBar
        }
        WebTransferEntryScreen {
            Layout.fillWidth: true
            Layout.fillHeight: true
            desktopLayout: true
        }
    }
}
