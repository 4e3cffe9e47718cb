#pragma once

#include <QStringList>

class BinaryMessenger;
class NimbraApp;

// The app library's entry point. The host hands over the messenger on which it serves its
// channels and its command line (which the app does not use); the result is the Quick window the
// host embeds, or null when the frame could not be made.
NimbraApp* createAppRoot(BinaryMessenger& messenger, const QStringList& arguments);
