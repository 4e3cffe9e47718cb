import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The conversation rows under a small heading, or a hint when there is nobody yet.
Item {
    id: root
    property ConversationListModel model
    property bool narrow: false
    // A row was tapped on a narrow window: the page shows the conversation.
    signal opened()

    ListView {
        id: view
        objectName: "conversationRows"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        topMargin: 14
        bottomMargin: 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.model
        ScrollBar.vertical: ScrollBar {}
        header: Column {
            width: view.width
            Text {
                text: Texts.s.history
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Item { width: 1; height: 10 }
            Text {
                objectName: "conversationListEmpty"
                visible: view.count === 0
                topPadding: 8
                width: parent.width
                wrapMode: Text.Wrap
                // Room for the hint in every language at the narrow list's width; cut, it ends
                // with an ellipsis.
                maximumLineCount: 5
                elide: Text.ElideRight
                text: Texts.s.cannotFindAnyone
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
        delegate: ChatContactRow {
            width: view.width
            onTapped: id => {
                root.model.openConversation(id)
                if (root.narrow) root.opened()
            }
            onTrustToggled: id => root.model.toggleTrust(id)
            onDeleteAsked: id => root.model.deleteConversation(id)
        }
    }
}
