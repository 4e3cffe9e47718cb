/*
 * Stores the page context as a dynamic property on the QML engine, where the static lookup finds
 * it again from an object of that engine, or answers null when there is none.
 */
#include "app/desktop/desktop_page_context.h"

#include <QQmlEngine>

namespace {

constexpr const char* kEngineProperty = "parlioDesktopPages";

} // namespace

DesktopPageContext::DesktopPageContext(Parts parts, QQmlEngine& engine, QObject* parent)
    : QObject(parent), m_parts(parts) {
    engine.setProperty(kEngineProperty, QVariant::fromValue<QObject*>(this));
}

const DesktopPageContext* DesktopPageContext::of(const QObject* qmlObject) {
    QQmlEngine* engine = qmlObject ? qmlEngine(qmlObject) : nullptr;
    if (!engine) {
        return nullptr;
    }
    return qobject_cast<DesktopPageContext*>(engine->property(kEngineProperty).value<QObject*>());
}
