import QtQuick
import Parlio.Core

// Box shadows of the item it fills, drawn from blurred images that are made once per size and
// reused (no blur per frame). Place it below the item, filling it.
Item {
    id: root
    property var shadows: Theme.softShadow
    property real radius: 0

    Repeater {
        model: root.width > 0 && root.height > 0 ? root.shadows : []
        Image {
            required property var modelData
            readonly property real pad: Math.ceil(modelData.blur) + modelData.spread
            x: modelData.x - pad
            y: modelData.y - pad
            source: Images.shadowSource(Math.round(root.width), Math.round(root.height), root.radius,
                                        modelData.blur, modelData.spread, modelData.color)
            smooth: true
        }
    }
}
