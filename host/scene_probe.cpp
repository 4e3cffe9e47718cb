/*
 * Writes a text snapshot of the window's visible items to a file at each tick of a timer. write()
 * walks the item tree from the content item through collect() and replaces the file in one step,
 * so a reader finds a whole snapshot, old or new.
 */
#include "scene_probe.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QTextStream>

namespace {

void collect(QQuickItem* item, QTextStream& out) {
    // Leaves out the whole subtree, since children of a hidden or fully transparent item are not
    // seen either.
    if (!item || !item->isVisible() || item->opacity() <= 0) {
        return;
    }
    // Unnamed items are listed when they show a text, as "-", so a test can read every text shown.
    const QVariant text = item->property("text");
    const bool hasText = text.typeId() == QMetaType::QString && !text.toString().isEmpty();
    const QString name = item->objectName().isEmpty() && hasText ? QStringLiteral("-") : item->objectName();
    // An item without a size gets no line, yet its children are still visited below.
    if (!name.isEmpty() && item->width() > 0 && item->height() > 0) {
        const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
        out << name << ' ' << qRound(centre.x()) << ' ' << qRound(centre.y()) << ' ' << qRound(item->width()) << ' '
            << qRound(item->height());
        if (hasText) {
            // simplified() turns tabs and line breaks into single spaces, which keeps one item to
            // one line.
            out << '\t' << text.toString().simplified();
        }
        out << '\n';
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, out);
    }
}

} // namespace

SceneProbe::SceneProbe(QQuickWindow& window, QString path, QObject* parent)
    : QObject(parent), m_window(window), m_path(std::move(path)) {
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SceneProbe::write);
    m_timer.start();
}

SceneProbe* SceneProbe::fromEnvironment(QQuickWindow& window, QObject* parent) {
    const QString path = qEnvironmentVariable(kPathVariable);
    return path.isEmpty() ? nullptr : new SceneProbe(window, path, parent);
}

void SceneProbe::write() {
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return;
    }
    {
        // The inner scope destroys the stream, and so flushes it, before commit() puts the file in
        // place.
        QTextStream out(&file);
        collect(m_window.contentItem(), out);
    }
    file.commit();
}
