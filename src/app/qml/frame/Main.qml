import QtQuick
import Parlio.Core

// The app frame: the background, the home (screens plug in by setting `home`), the one toast
// and the one confirmation dialog. Only the splash is made before the first frame: the home
// shell behind it and the dialog load asynchronously (by address, so this file pulls in none of
// their types).
Item {
    id: frame
    objectName: "frame"
    // The page that fills the frame.
    property Component home: defaultHome

    SoftBlueBackground {
        objectName: "frameBackground"
        anchors.fill: parent

        Loader {
            id: homeLoader
            objectName: "frameHome"
            anchors.fill: parent
            sourceComponent: frame.home
        }
    }

    Component {
        id: defaultHome
        SplashScreen {
            nextSource: "HomeShell.qml"
        }
    }

    ToastView {}
    Loader {
        objectName: "confirmDialogLoader"
        anchors.fill: parent
        asynchronous: true
        source: "ConfirmDialog.qml"
    }
}
