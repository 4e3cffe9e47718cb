import QtQuick
import Parlio.Core

// The frame's home: the animated mark for at least `minimumMs`, then a cross-fade to the view
// at `nextSource`, which is made behind the splash from the start (asynchronously, so the
// splash keeps its frames) and shown once the minimum is over and it is ready. It never waits
// for the state; a language or theme change updates it in place and does not bring it back.
Item {
    id: root
    objectName: "splashScreen"
    property url nextSource
    property int minimumMs: 700
    property int fadeMs: 360
    // Counted on the wall clock from the first frame.
    readonly property bool minimumShown: Frame.splashMinimumOver
    readonly property int minimumWallMs: minimumMs * timeScale
    onMinimumShownChanged: completeWhenReady()
    onMinimumWallMsChanged: Frame.holdSplash(minimumWallMs)
    Component.onCompleted: Frame.holdSplash(minimumWallMs)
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

    // A view that failed to load ends the splash as well: the frame's warnings say why.
    function completeWhenReady() {
        if (!complete && minimumShown && nextLoader.status !== Loader.Loading) {
            complete = true
            Frame.markHomeShown()
        }
    }

    Loader {
        id: nextLoader
        objectName: "splashNext"
        anchors.fill: parent
        asynchronous: true
        source: root.nextSource
        visible: root.complete
        opacity: root.complete ? 1 : 0
        onStatusChanged: root.completeWhenReady()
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
