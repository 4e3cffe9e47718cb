import QtQuick

// Phone tab page; filled in by the phone layout work.
Item {
    objectName: "profileScreen"
}
