import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// "editProfile": opens the profile dialog over the window.
PagesButton {
    id: button
    objectName: "editProfileButton"
    glyph: "\ue3c9"
    label: Texts.languageCode, Texts.t("editProfile")
    onClicked: dialog.createObject(Window.window.contentItem).open()

    Component {
        id: dialog
        DesktopProfileDialog {}
    }
}
