import QtQuick
import Parlio.Core

// The app frame: the background, the home (screens plug in by setting `home`), the one toast
// and the one confirmation dialog. Theme and language changes update bindings in place.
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
            next: Component { HomeShell {} }
        }
    }

    ToastView {}
    ConfirmDialog {}
}
