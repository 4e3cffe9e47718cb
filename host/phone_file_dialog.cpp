#include "phone_file_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

namespace PhoneFileDialog {

namespace {

// Narrow enough for three of them and the tool buttons on a 320 px screen; the text scrolls.
constexpr int kFieldMinimumWidth = 48;

template <typename T> T* part(QFileDialog& dialog, const char* name) {
    return dialog.findChild<T*>(QString::fromLatin1(name));
}

} // namespace

void fitToScreen(QFileDialog& dialog, const QScreen* screen) {
    // Only the toolkit's own dialog can be laid out anew; the platform's may be any width.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }

    // The places list and the labels take the width the list and the fields need.
    for (const char* name : {"sidebar", "lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        if (QWidget* widget = part<QWidget>(dialog, name)) {
            widget->hide();
        }
    }
    for (const char* name : {"lookInCombo", "fileTypeCombo"}) {
        if (auto* combo = part<QComboBox>(dialog, name)) {
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            combo->setMinimumContentsLength(1);
            combo->setMinimumWidth(kFieldMinimumWidth);
            combo->setSizePolicy(QSizePolicy::Ignored, combo->sizePolicy().verticalPolicy());
        }
    }
    if (auto* name = part<QLineEdit>(dialog, "fileNameEdit")) {
        name->setMinimumWidth(kFieldMinimumWidth);
        name->setSizePolicy(QSizePolicy::Ignored, name->sizePolicy().verticalPolicy());
    }
    // The buttons stand beside the name field, one under the other; in a row of their own under
    // everything they no longer widen the dialog.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    auto* buttons = part<QDialogButtonBox>(dialog, "buttonBox");
    if (grid && buttons) {
        grid->removeWidget(buttons);
        buttons->setOrientation(Qt::Horizontal);
        grid->addWidget(buttons, grid->rowCount(), 0, 1, grid->columnCount());
    }

    dialog.setMinimumSize(0, 0);
    dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
    // Where the shell does not maximize dialogs, the frame still lies on the screen.
    if (screen) {
        const QRect area = screen->availableGeometry();
        constexpr int kFrameRoom = 8;
        dialog.setGeometry(area.adjusted(kFrameRoom / 2, kFrameRoom / 2, -kFrameRoom / 2, -kFrameRoom / 2));
    }
}

} // namespace PhoneFileDialog
