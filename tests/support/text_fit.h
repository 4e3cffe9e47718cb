#pragma once

#include <QQmlContext>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>

// Measures the texts a window shows: a label that leaves its box (the nearest filled or outlined
// rectangle, or control, around it), runs past the window's sides, is cut without an ellipsis,
// or covers another label of the same layer (the page, or one popup) and the same scroll view
// (content that scrolls under a fixed bar is no overlap). Texts scrolled out of view and texts of
// a horizontally scrolling row are left out of the window check.
namespace TextFit {

// Pixels a text may lie over an edge (anti-aliasing, rounding of the layout).
constexpr qreal kTolerance = 1.0;

inline bool isText(const QQuickItem* item) {
    return item->inherits("QQuickText");
}

inline qreal effectiveOpacity(const QQuickItem* item) {
    qreal opacity = 1;
    for (const QQuickItem* at = item; at; at = at->parentItem()) {
        opacity *= at->opacity();
    }
    return opacity;
}

// A box a label must stay in: a control, or a rectangle that paints a fill or an outline.
inline bool isBox(const QQuickItem* item) {
    if (item->inherits("QQuickControl") && !item->inherits("QQuickPopupItem")) {
        return true;
    }
    if (!item->inherits("QQuickRectangle")) {
        return false;
    }
    const QColor fill = item->property("color").value<QColor>();
    const QObject* border = item->property("border").value<QObject*>();
    const qreal borderWidth = border ? border->property("width").toReal() : 0;
    const QColor borderColor = border ? border->property("color").value<QColor>() : QColor();
    return fill.alpha() > 0 || (borderWidth > 0 && borderColor.alpha() > 0);
}

// A delegate its view no longer shows (kept for reuse, or on its way out) stays where it was and
// visible, but the view has stopped drawing it: what it holds covers nothing. A delegate is an
// item of the view's content with an index; the view's item at that index is the one shown.
inline bool isReleasedDelegate(QQuickItem* item) {
    QQuickItem* content = item->parentItem();
    QQuickItem* view = content ? content->parentItem() : nullptr;
    if (!view || !view->inherits("QQuickItemView") || view->property("contentItem").value<QQuickItem*>() != content) {
        return false;
    }
    QVariant index = item->property("index");
    if (!index.isValid()) {
        const QQmlContext* context = qmlContext(item);
        index = context ? context->contextProperty(QStringLiteral("index")) : QVariant();
    }
    if (!index.isValid()) {
        return false; // a header, footer or section
    }
    QQuickItem* shown = nullptr;
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, shown), Q_ARG(int, index.toInt()));
    return shown != item;
}

// The popup (or none) whose layer the item belongs to.
inline const QQuickItem* layerOf(const QQuickItem* item) {
    for (const QQuickItem* at = item; at; at = at->parentItem()) {
        if (at->inherits("QQuickPopupItem")) {
            return at;
        }
    }
    return nullptr;
}

inline QString describe(const QQuickItem* text) {
    const QString name = text->objectName().isEmpty() ? QStringLiteral("<text>") : text->objectName();
    return QStringLiteral("%1 \"%2\"").arg(name, text->property("text").toString().left(40));
}

inline QString rectText(const QRectF& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x(), 0, 'f', 1).arg(r.y(), 0, 'f', 1).arg(r.width(), 0, 'f', 1).arg(
        r.height(), 0, 'f', 1);
}

// Labels that must show whole even with an ellipsis: the labels of buttons, and texts by name
// (entries, titles). A user text may give way to an ellipsis; an interface word in its own
// control may not.
struct WholeLabels {
    bool ofButtons = false;
    QStringList names;

    bool appliesTo(const QQuickItem* text) const {
        if (names.contains(text->objectName())) {
            return true;
        }
        if (!ofButtons) {
            return false;
        }
        // The button's own label: its content item, or a text in a row that is.
        const QQuickItem* up = text->parentItem();
        for (int level = 0; up && level < 2; ++level, up = up->parentItem()) {
            if (up->inherits("QQuickAbstractButton")) {
                return true;
            }
        }
        return false;
    }
};

// Where the visible texts under `root` are, in the window: equal lists mean nothing moved.
inline QList<QRectF> textRects(QQuickItem* root) {
    QList<QRectF> out;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible() || item->opacity() <= 0) {
            return;
        }
        if (isText(item)) {
            out.append(item->mapRectToScene(item->boundingRect()));
        }
        for (QQuickItem* child : item->childItems()) {
            walk(child);
        }
    };
    walk(root);
    return out;
}

// Every problem of the visible texts under `root` in a window `width` px wide.
inline QStringList problems(QQuickItem* root, qreal width, const WholeLabels& whole = {}) {
    struct Shown {
        QQuickItem* item;
        QRectF rect;
        const QQuickItem* layer;
        const QQuickItem* scroll;
    };
    QList<Shown> shown;
    QStringList out;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible() || item->opacity() <= 0 || isReleasedDelegate(item)) {
            return;
        }
        if (isText(item) && !item->property("text").toString().trimmed().isEmpty() && item->width() > 0 &&
            effectiveOpacity(item) > 0.01) {
            const QRectF rect = item->mapRectToScene(item->boundingRect());
            // The box it sits in, looked for up to the first scrolling view.
            bool insideScroll = false;
            bool scrollsSideways = false;
            bool scrolledOut = false;
            const QQuickItem* box = nullptr;
            const QQuickItem* scroll = nullptr;
            // The part a clipping view lets the user see: what it hides covers nothing.
            QRectF seen = rect;
            for (const QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
                if (at->inherits("QQuickFlickable")) {
                    scroll = scroll ? scroll : at;
                    const QRectF view = at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
                    if (at->clip()) {
                        seen = seen.intersected(view);
                    }
                    scrolledOut = scrolledOut || !view.intersects(rect);
                    scrollsSideways = scrollsSideways || at->property("contentWidth").toReal() > at->width() + 1;
                    insideScroll = true;
                }
                if (!box && !insideScroll && isBox(at)) {
                    box = at;
                }
            }
            if (scrolledOut) {
                return;
            }
            if (box) {
                const QRectF boxRect = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()))
                                           .adjusted(-kTolerance, -kTolerance, kTolerance, kTolerance);
                if (!boxRect.contains(rect)) {
                    out.append(QStringLiteral("%1 %2 leaves its box %3 %4")
                                   .arg(describe(item), rectText(rect), box->metaObject()->className(),
                                        rectText(boxRect)));
                }
            }
            if (!scrollsSideways && (rect.left() < -kTolerance || rect.right() > width + kTolerance)) {
                out.append(QStringLiteral("%1 %2 runs past the window's side").arg(describe(item), rectText(rect)));
            }
            if (item->property("truncated").toBool() && item->property("elide").toInt() == 0) {
                out.append(QStringLiteral("%1 is cut without an ellipsis").arg(describe(item)));
            } else if (item->property("truncated").toBool() && whole.appliesTo(item)) {
                out.append(QStringLiteral("%1 is elided in its control").arg(describe(item)));
            }
            shown.append({item, seen, layerOf(item), scroll});
        }
        for (QQuickItem* child : item->childItems()) {
            walk(child);
        }
    };
    walk(root);
    for (qsizetype a = 0; a < shown.size(); ++a) {
        for (qsizetype b = a + 1; b < shown.size(); ++b) {
            if (shown[a].layer != shown[b].layer || shown[a].scroll != shown[b].scroll) {
                continue;
            }
            const QRectF common = shown[a].rect.intersected(shown[b].rect);
            if (common.width() > kTolerance && common.height() > kTolerance) {
                out.append(QStringLiteral("%1 %2 covers %3 %4")
                               .arg(describe(shown[a].item), rectText(shown[a].rect), describe(shown[b].item),
                                    rectText(shown[b].rect)));
            }
        }
    }
    return out;
}

} // namespace TextFit
