#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

// Whether the view that started an operation is still on screen: not destroyed, visible with all
// its parents, and still in a window. What an operation shows after a wait it shows only then.
namespace ViewPresence {

inline bool shown(const QPointer<QObject>& view) {
    if (!view) {
        return false;
    }
    const auto* item = qobject_cast<const QQuickItem*>(view.data());
    if (!item) {
        return true; // a caller without a place on screen lives as long as what it shows
    }
    return item->isVisible() && item->window() != nullptr && item->window()->isVisible();
}

} // namespace ViewPresence
