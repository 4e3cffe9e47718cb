#pragma once

#include <QObject>

class AppState;
class AppTexts;
class AppTheme;
class ConfirmationDialog;
class ImageStore;
class QQmlEngine;
class ToastHost;

// What the desktop pages' models reach of their window: the state, its texts and theme, and the
// window's toast, confirmation dialog and pictures. The root view installs one on its engine; a
// model made by that engine finds it there.
class DesktopPageContext final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopPageContext)

public:
    struct Parts {
        AppState* state = nullptr;
        AppTexts* texts = nullptr;
        AppTheme* theme = nullptr;
        ToastHost* toasts = nullptr;
        ConfirmationDialog* confirmation = nullptr;
        ImageStore* images = nullptr;
    };

    DesktopPageContext(Parts parts, QQmlEngine& engine, QObject* parent);

    const Parts& parts() const { return m_parts; }
    // The context of the engine that made `qmlObject`; none outside such an engine.
    static const DesktopPageContext* of(const QObject* qmlObject);

private:
    Parts m_parts;
};
