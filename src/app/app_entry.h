#pragma once

#include <QStringList>

class BinaryMessenger;
class QWidget;

// The app library's entry point. The host hands over the messenger on which it serves its
// channels and its command line (which the app does not use), and shows the returned root view.
QWidget* createAppRoot(BinaryMessenger& messenger, const QStringList& arguments, QWidget* parent = nullptr);
