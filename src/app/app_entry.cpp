#include "app/app_entry.h"

#include "app/nimbra_app.h"

QWidget* createAppRoot(BinaryMessenger& messenger, const QStringList& arguments, QWidget* parent) {
    Q_UNUSED(arguments); // the app takes no command-line options
    return new NimbraApp(messenger, parent);
}
