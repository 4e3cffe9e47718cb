import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// The desktop settings page: the profile, storage and cache, the setting cards and the version
// line that is the hidden switch of the transfer diagnostics.
Item {
    id: page
    objectName: "desktopSettingsPage"
    property alias model: settings

    DesktopSettingsModel {
        id: settings
        objectName: "settingsModel"
        pageShown: page.visible
    }

    DesktopTopBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        title: Texts.s.settings
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 24
            y: 8
            width: scroller.width - 48
            spacing: 20

            // Profile card.
            SettingsCardFrame {
                id: profileCard
                objectName: "settingsProfileCard"
                readonly property bool sideBySide: settings.profileSideBySide(width)
                Layout.fillWidth: true
                implicitHeight: profileLayout.implicitHeight + 48
                GridLayout {
                    id: profileLayout
                    anchors.fill: parent
                    anchors.margins: 24
                    columns: profileCard.sideBySide ? 2 : 1
                    columnSpacing: 28
                    rowSpacing: 16
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 20
                        AvatarImage {
                            objectName: "settingsAvatar"
                            asset: settings.avatarAsset
                            imageBase64: settings.avatarImageBase64
                            size: 92
                            borderRadius: 12
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Text {
                                objectName: "settingsProfileName"
                                Layout.fillWidth: true
                                text: settings.profileName
                                color: Theme.text
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                maximumLineCount: 2
                                font.family: Theme.fontFamily
                                font.pixelSize: 22
                                font.weight: Font.DemiBold
                            }
                            Text {
                                objectName: "settingsProfileSignature"
                                Layout.fillWidth: true
                                text: settings.profileSignature
                                color: Theme.secondaryText
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                maximumLineCount: 2
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }
                            Text {
                                Layout.fillWidth: true
                                text: settings.linkIdLine
                                color: Theme.secondaryText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                            }
                        }
                    }
                    ProfileEditButton {
                        objectName: "settingsEditProfile"
                        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                    }
                }
            }

            // Storage card.
            SettingsCardFrame {
                objectName: "settingsStorageCard"
                Layout.fillWidth: true
                implicitHeight: storageLayout.implicitHeight + 40
                ColumnLayout {
                    id: storageLayout
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        DesktopPageGlyph { code: 0xe1db; size: 22; color: Theme.accent }
                        Text {
                            text: Texts.s.storageAndCache
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "settingsClearCache"
                            flat: true
                            text: String.fromCodePoint(0xe16c) + "  " + Texts.s.clearCache
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            onClicked: settings.clearCache()
                            contentItem: Row {
                                spacing: 6
                                DesktopPageGlyph { code: 0xe16c; size: 18; color: Theme.accent }
                                Text {
                                    text: Texts.s.clearCache
                                    color: Theme.accent
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 14
                                }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 16
                        Text {
                            objectName: "settingsUsed"
                            text: settings.usedText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                        Text {
                            objectName: "settingsCache"
                            text: settings.cacheText
                            color: Theme.secondaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "settingsTotal"
                            text: settings.totalText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        height: 9
                        radius: 4.5
                        color: Theme.capsule
                        Rectangle {
                            width: parent.width * Math.max(0, Math.min(1, settings.usageRatio))
                            height: parent.height
                            radius: 4.5
                            color: Theme.accent
                        }
                    }
                    Button {
                        objectName: "settingsStorageReceiveLocation"
                        Layout.alignment: Qt.AlignRight
                        flat: true
                        text: Texts.s.receiveLocation
                        onClicked: receiveDialog.open()
                        contentItem: Row {
                            spacing: 6
                            DesktopPageGlyph { code: 0xe2c7; size: 18; color: Theme.accent }
                            Text {
                                text: Texts.s.receiveLocation
                                color: Theme.accent
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }
                        }
                    }
                }
            }

            // Setting cards.
            GridLayout {
                id: cards
                objectName: "settingsGrid"
                Layout.fillWidth: true
                // Measured on the column, not on the grid, whose width follows its cards.
                columns: settings.columnsFor(column.width)
                columnSpacing: 20
                rowSpacing: 20
                readonly property real cellWidth: (column.width - (columns - 1) * columnSpacing) / columns

                SettingsActionCard {
                    objectName: "cardLanguage"
                    Layout.fillWidth: true
                    Layout.preferredWidth: cards.cellWidth
                    Layout.preferredHeight: 106
                    code: 0xe894
                    title: Texts.s.countryLanguage
                    value: settings.languageValue
                    onTapped: languageDialog.open()
                }
                SettingsActionCard {
                    objectName: "cardAppearance"
                    Layout.fillWidth: true
                    Layout.preferredWidth: cards.cellWidth
                    Layout.preferredHeight: 106
                    code: 0xe51c
                    title: Texts.s.appearance
                    value: settings.themeValue
                    onTapped: themeDialog.open()
                }
                SettingsActionCard {
                    objectName: "cardReceiveLocation"
                    Layout.fillWidth: true
                    Layout.preferredWidth: cards.cellWidth
                    Layout.preferredHeight: 106
                    code: 0xe2c8
                    title: Texts.s.receiveLocation
                    value: settings.receiveLocationValue
                    onTapped: receiveDialog.open()
                }
                SettingsSwitchCard {
                    objectName: "cardReceiveConfirmation"
                    Layout.fillWidth: true
                    Layout.preferredWidth: cards.cellWidth
                    Layout.preferredHeight: 106
                    code: 0xe8e8
                    title: Texts.s.receiveConfirmation
                    subtitle: Texts.s.receiveConfirmationSubtitle
                    checked: settings.requireReceiveConfirmation
                    onToggled: value => settings.setRequireReceiveConfirmation(value)
                }
                SettingsSwitchCard {
                    objectName: "cardAutoImportPhotos"
                    Layout.fillWidth: true
                    Layout.preferredWidth: cards.cellWidth
                    Layout.preferredHeight: 106
                    code: 0xe3f4
                    title: Texts.s.autoImportPhotos
                    subtitle: Texts.s.systemPhotos
                    checked: settings.autoImportImages
                    onToggled: value => settings.setAutoImportImages(value)
                }
                SettingsSwitchCard {
                    objectName: "cardAutoImportVideos"
                    Layout.fillWidth: true
                    Layout.preferredWidth: cards.cellWidth
                    Layout.preferredHeight: 106
                    code: 0xe02c
                    title: Texts.s.autoImportVideos
                    subtitle: Texts.s.systemVideoLibrary
                    checked: settings.autoImportVideos
                    onToggled: value => settings.setAutoImportVideos(value)
                }
                SettingsSwitchCard {
                    objectName: "cardDiscoverDevices"
                    Layout.fillWidth: true
                    Layout.preferredWidth: cards.cellWidth
                    Layout.preferredHeight: 106
                    code: 0xe335
                    title: Texts.s.discoverDevices
                    subtitle: Texts.s.scanningNearby
                    checked: settings.scanning
                    onToggled: value => settings.setScanning(value)
                }
                SettingsSwitchCard {
                    objectName: "cardDiagnostics"
                    visible: settings.diagnosticsEnabled
                    Layout.fillWidth: true
                    Layout.preferredWidth: cards.cellWidth
                    Layout.preferredHeight: 106
                    code: 0xe868
                    title: Texts.s.copyTransferDiagnostics
                    subtitle: Texts.s.transferDiagnosticsUnlocked
                    checked: true
                    onToggled: settings.switchOffDiagnostics()
                }
            }

            HiddenDiagnosticsUnlock {
                objectName: "settingsFooter"
                Layout.alignment: Qt.AlignHCenter
                text: settings.versionLine()
                pixelSize: 13
            }
        }
    }

    SettingsChoiceDialog {
        id: languageDialog
        objectName: "languageDialog"
        title: Texts.s.chooseLanguage
        rows: settings.languageOptions
        onChosen: index => settings.applyLanguage(settings.languageOptions[index].code)
    }
    SettingsChoiceDialog {
        id: themeDialog
        objectName: "themeDialog"
        title: Texts.s.chooseAppearance
        rows: settings.themeOptions.map(option => ({ title: option.label, subtitle: "", selected: option.selected }))
        onChosen: index => settings.applyTheme(settings.themeOptions[index].mode)
    }
    ReceiveLocationDialog {
        id: receiveDialog
        pageModel: settings
    }
}
