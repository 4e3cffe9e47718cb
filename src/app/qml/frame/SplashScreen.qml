import QtQuick
import Parlio.Core

// The frame's home: the animated mark for at least `minimumMs`, then a cross-fade to `next`.
// It never waits for the state; a language or theme change updates it in place and does not
// bring it back.
Item {
    id: root
    objectName: "splashScreen"
    property Component next
    property int minimumMs: 700
    property int fadeMs: 360
    property bool complete: false
    readonly property real timeScale: Shell.timeScale

    // The mark's driver: 0 to 1 once per 1800 ms while the splash is shown.
    property real t: 0
    NumberAnimation on t {
        from: 0
        to: 1
        duration: 1800 * root.timeScale
        loops: Animation.Infinite
        running: !root.complete
    }

    Timer {
        interval: root.minimumMs * root.timeScale
        running: true
        onTriggered: root.complete = true
    }

    Loader {
        id: nextLoader
        objectName: "splashNext"
        anchors.fill: parent
        active: root.complete
        sourceComponent: root.next
        opacity: root.complete ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: root.fadeMs * root.timeScale; easing.type: Easing.OutCubic }
        }
    }

    Loader {
        id: splashLoader
        anchors.fill: parent
        // Gone once the fade has ended.
        active: !root.complete || opacity > 0
        opacity: root.complete ? 0 : 1
        Behavior on opacity {
            NumberAnimation { duration: root.fadeMs * root.timeScale; easing.type: Easing.InCubic }
        }
        sourceComponent: SplashView { t: root.t }
    }
}
