import QtQuick
import Parlio.Core

// The local profile's avatar: its picture or built-in avatar, a circle or with corners of 12.
AvatarImage {
    property bool circular: false
    asset: Shell.avatarAsset
    imageBase64: Shell.avatarImageBase64
    borderRadius: circular ? size / 2 : 12
}
