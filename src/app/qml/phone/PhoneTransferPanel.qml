import QtQuick
import Parlio.Core

// The attachment panel: six entries in a grid of four columns. The clipboard is offered only
// while the contact is online; the pickers queue their files for an offline contact.
Rectangle {
    id: root
    objectName: "phoneTransferPanel"
    property bool online: false
    signal action(string transferKind, string selectionKind)

    readonly property var entries: [
        { key: "album", glyph: 0xE410, kind: "image", selection: "image" },        // photo
        { key: "video", glyph: 0xE04B, kind: "video", selection: "video" },        // videocam
        { key: "audio", glyph: 0xE1B8, kind: "audio", selection: "audio" },        // graphic_eq
        { key: "file", glyph: 0xE873, kind: "file", selection: "file" },           // description
        { key: "clipboard", glyph: 0xE14F, kind: "clipboard", selection: "" },     // content_paste
        { key: "folder", glyph: 0xE149, kind: "folderZip", selection: "directory" } // archive
    ]

    height: grid.implicitHeight + 24
    color: "transparent"

    Rectangle {
        width: parent.width
        height: 0.8
        color: Theme.hairline
    }

    Grid {
        id: grid
        x: 12
        y: 12
        columns: 4
        columnSpacing: 10
        rowSpacing: 10
        readonly property real cell: (root.width - 24 - 3 * columnSpacing) / 4

        Repeater {
            model: root.entries
            PhoneTransferAction {
                required property var modelData
                objectName: "transferAction-" + modelData.key
                width: grid.cell
                label: Texts.s[modelData.key]
                glyph: modelData.glyph
                enabled: modelData.key !== "clipboard" || root.online
                onTapped: root.action(modelData.kind, modelData.selection)
            }
        }
    }
}
