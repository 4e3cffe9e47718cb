import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The community page: a title bar with a back chevron, then the four community rows.
Rectangle {
    id: screen
    objectName: "communityScreen"
    property real topInset: 0
    signal closeRequested()
    color: Theme.groupedBackground

    function close() {
        if (StackView.view)
            StackView.view.pop()
        else
            screen.closeRequested()
    }

    PhoneAppBar {
        id: bar
        y: screen.topInset
        width: parent.width
        title: Texts.languageCode, Texts.t("joinUserCommunity")
        onBack: screen.close()
    }
    Flickable {
        anchors.fill: parent
        anchors.topMargin: bar.y + bar.height
        contentHeight: column.implicitHeight + 14
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: column
            y: 14
            width: parent.width
            spacing: 0
            CommunityLinksSection { Layout.fillWidth: true }
        }
    }
}
