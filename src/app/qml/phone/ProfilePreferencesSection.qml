import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The three receive preferences. Each change copies the profile as it is now with that one field
// changed and saves it at once.
IosSection {
    id: section
    DesktopSettingsModel { id: settings }

    PreferenceSwitchTile {
        objectName: "prefReceiveConfirmation"
        title: Texts.languageCode, Texts.t("receiveConfirmation")
        subtitle: Texts.languageCode, Texts.t("receiveConfirmationSubtitle")
        iconName: "profile.receiveConfirmation"
        value: settings.requireReceiveConfirmation
        showDivider: true
        onChanged: (value) => settings.setRequireReceiveConfirmation(value)
    }
    PreferenceSwitchTile {
        objectName: "prefAutoImportPhotos"
        title: Texts.languageCode, Texts.t("autoImportPhotos")
        iconName: "profile.autoImportPhotos"
        value: settings.autoImportImages
        showDivider: true
        onChanged: (value) => settings.setAutoImportImages(value)
    }
    PreferenceSwitchTile {
        objectName: "prefAutoImportVideos"
        title: Texts.languageCode, Texts.t("autoImportVideos")
        iconName: "profile.autoImportVideos"
        value: settings.autoImportVideos
        onChanged: (value) => settings.setAutoImportVideos(value)
    }
}
