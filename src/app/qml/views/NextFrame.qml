import QtQuick

// Says `drawn` once the window has drawn its next frame after `arm()` (at once without a window).
// The signal comes from the frame's own notification: what must run outside it starts a timer.
QtObject {
    id: root
    property QtObject window // a QQuickWindow; a view is no QML Window
    property bool armed: false
    property QtObject connected: null
    signal drawn()

    function arm() {
        if (!window) {
            drawn()
        } else if (!armed) {
            armed = true
            connected = window
            connected.frameSwapped.connect(fire)
            connected.update()
        }
    }
    function fire() {
        if (!armed) return
        armed = false
        if (connected) connected.frameSwapped.disconnect(fire)
        connected = null
        drawn()
    }
    Component.onDestruction: if (armed && connected) connected.frameSwapped.disconnect(fire)
}
