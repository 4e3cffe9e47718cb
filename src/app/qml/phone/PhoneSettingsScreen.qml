import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The phone settings page: language, appearance, cache, receive folders and, while switched on,
// the diagnostics row; then the version line that hides the diagnostics switch. Every choice is
// applied at once.
Rectangle {
    id: screen
    objectName: "phoneSettingsScreen"
    property real topInset: 0
    signal closeRequested()
    color: Theme.groupedBackground

    function close() {
        if (StackView.view)
            StackView.view.pop()
        else
            screen.closeRequested()
    }

    DesktopSettingsModel {
        id: settings
        pageShown: screen.visible
        receiveDialogShown: screen.visible
    }

    PhoneAppBar {
        id: bar
        y: screen.topInset
        width: parent.width
        title: Texts.languageCode, Texts.t("settings")
        onBack: screen.close()
    }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: bar.y + bar.height
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
            PhoneSectionLabel { text: Texts.languageCode, Texts.t("preferences") }
            PhoneSettingsRow {
                objectName: "rowLanguage"
                title: Texts.languageCode, Texts.t("countryLanguage")
                value: settings.languageName
                subtitle: settings.languageRegion
                onTapped: languageSheet.open()
            }
            PhoneSettingsRow {
                objectName: "rowAppearance"
                title: Texts.languageCode, Texts.t("appearance")
                value: settings.themeValue
                onTapped: themeSheet.open()
            }
            PhoneSectionLabel { text: Texts.languageCode, Texts.t("storageAndCache") }
            PhoneSettingsRow {
                objectName: "rowClearCache"
                title: Texts.languageCode, Texts.t("clearCache")
                value: settings.cacheBytesText
                onTapped: settings.clearCache()
            }
            PhoneSettingsRow {
                objectName: "rowReceiveLocation"
                title: Texts.languageCode, Texts.t("receiveLocation")
                value: settings.usedBytesText
                subtitle: settings.receiveLocationValue
                onTapped: receiveSheet.open()
            }
            PhoneSettingsRow {
                objectName: "rowDiagnostics"
                visible: settings.diagnosticsEnabled
                title: Texts.languageCode, Texts.t("copyTransferDiagnostics")
                tappable: false
                PhoneSwitch {
                    objectName: "diagnosticsSwitch"
                    checked: true
                    onToggled: settings.switchOffDiagnostics()
                }
            }
            Item { Layout.preferredHeight: 28 }
            HiddenDiagnosticsUnlock {
                objectName: "settingsVersion"
                Layout.alignment: Qt.AlignHCenter
                text: "1.0.4"
            }
            Item { Layout.preferredHeight: 22 }
        }
    }

    PhoneBottomSheet {
        id: languageSheet
        objectName: "languageSheet"
        heading: Texts.languageCode, Texts.t("chooseLanguage")
        Repeater {
            model: settings.languageOptions
            PhoneRadioRow {
                required property var modelData
                objectName: "language_" + modelData.code
                title: modelData.title
                subtitle: modelData.subtitle
                selected: modelData.selected
                onChosen: {
                    const code = modelData.code
                    languageSheet.close()
                    settings.applyLanguage(code)
                }
            }
        }
    }

    PhoneBottomSheet {
        id: themeSheet
        objectName: "themeSheet"
        heading: Texts.languageCode, Texts.t("chooseAppearance")
        Repeater {
            model: settings.themeOptions
            PhoneRadioRow {
                required property var modelData
                objectName: "theme_" + modelData.mode
                title: modelData.label
                selected: modelData.selected
                onChosen: {
                    const mode = modelData.mode
                    themeSheet.close()
                    settings.applyTheme(mode)
                }
            }
        }
    }

    PhoneBottomSheet {
        id: receiveSheet
        objectName: "receiveSheet"
        heading: Texts.languageCode, Texts.t("receiveLocation")
        Repeater {
            model: settings.receiveRows
            PhoneReceiveLocationTile {
                required property var modelData
                required property int index
                objectName: "receiveRow_" + index
                title: modelData.title
                path: modelData.path
                isSet: modelData.isSet
                onChoose: settings.chooseReceiveLocation(index)
                onReset: settings.resetReceiveLocation(index)
            }
        }
        Item { Layout.preferredHeight: 12 }
    }
}
