import QtQuick
import Parlio.Core

// One page of the desktop shell's stack, built once and kept for as long as the shell. The page
// shown while the shell is built is built with it; the others are built behind the shell once it
// shows, a slice of the loop at a time. A page opened before it is built shows once it is.
Loader {
    id: root
    required property int page
    // The shell shows: the pages may be built behind it.
    property bool buildBehind: false
    readonly property bool current: Shell.page === page
    property bool built: false

    anchors.fill: parent
    // A page half built is not shown.
    visible: current && status === Loader.Ready
    // Goes from false to true only: a page being built is never finished at once.
    asynchronous: buildBehind
    // Behind the shell only once asynchronous, whichever of the two bindings runs first.
    active: current || built || (buildBehind && asynchronous)
    onLoaded: built = true
}
