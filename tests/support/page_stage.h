/*
 * Shows a QML page in a real window and lets a test look up, click and capture its items. The
 * constructor builds the page, then a plain rectangle behind it, both on the root's content item.
 * Lookups and clicks work on the page's item tree, while captures crop the window's picture. If
 * the QML cannot be built, item() is null, lookups come back empty and click() gives false. The
 * root must outlive the stage.
 */
#pragma once

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <memory>

#include "app/nimbra_app.h"
#include "state/app_state.h"
#include "state/theme_mode.h"
#include "support/quick_test_support.h"

// One page placed over the frame of a real root window, for view tests: made from QML text,
// found by objectName, clicked, drawn and removed again.
class PageStage final {
public:
    PageStage(NimbraApp& root, const QString& qml, QSizeF size) : m_root(root) {
        QQmlComponent component(root.engine());
        component.setData(("import QtQuick\nimport Parlio\nimport Parlio.Core\n" + qml).toUtf8(), QUrl());
        m_item.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!m_item) {
            qWarning("%s", qPrintable(component.errorString()));
            return;
        }
        // The shell's background stands behind a page; here a plain one hides the frame's home.
        QQmlComponent backdrop(root.engine());
        backdrop.setData("import QtQuick\nimport Parlio.Core\nRectangle { color: Theme.background }", QUrl());
        m_backdrop.reset(qobject_cast<QQuickItem*>(backdrop.create()));
        if (m_backdrop) {
            m_backdrop->setParentItem(root.contentItem());
            // One below the page's 50, so it lies behind the page but covers siblings with a lower
            // z.
            m_backdrop->setZ(49);
            m_backdrop->setSize(size);
        }
        m_item->setParentItem(root.contentItem());
        m_item->setZ(50);
        m_item->setSize(size);
    }
    ~PageStage() {
        if (m_item) {
            // Takes the page out of the window's scene before the unique_ptr deletes it; the
            // parent item shows the page but does not own it.
            m_item->setParentItem(nullptr);
        }
        if (m_backdrop) {
            m_backdrop->setParentItem(nullptr);
        }
    }
    PageStage(const PageStage&) = delete;
    PageStage& operator=(const PageStage&) = delete;

    QQuickItem* item() const { return m_item.get(); }
    // By objectName among the QObject children and, for delegates, the visual children.
    template <typename T = QQuickItem> T* find(const QString& name) const {
        return m_item ? findIn<T>(m_item.get(), name) : nullptr;
    }
    template <typename T = QQuickItem> static T* findIn(QQuickItem* root, const QString& name) {
        if (T* found = root->findChild<T*>(name)) {
            return found;
        }
        // Items made by a view's delegates hang in the visual tree without being QObject children
        // of the page, so visual children are searched too, depth first. A match of the wrong type
        // does not end the search.
        for (QQuickItem* child : root->childItems()) {
            if (child->objectName() == name) {
                if (T* typed = qobject_cast<T*>(child))
                    return typed;
            }
            if (T* found = findIn<T>(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    // Every visual descendant with that objectName.
    QList<QQuickItem*> findAll(const QString& name) const {
        QList<QQuickItem*> out;
        collect(m_item.get(), name, out);
        return out;
    }
    // Clicks the centre of the named item in the window.
    bool click(const QString& name) const {
        QQuickItem* target = find(name);
        if (!target || !target->isVisible()) {
            return false;
        }
        // An unscaled 200 by 40 item at (100, 60) in the scene is clicked at (200, 80). The true
        // below says that the click was sent, not that an item took it.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_root, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    QImage grab() const {
        const QImage window = m_root.grabWindow();
        // The crop starts at the window's top left corner, so the page must have been built and
        // must not place itself elsewhere.
        return window.copy(0, 0, int(m_item->width()), int(m_item->height()));
    }
    // Draws the page in light and dark, English and Chinese, into the render folder.
    void renderAll(const QString& baseName) const {
        AppState& state = m_root.state();
        const QString language = state.languageCode();
        const ThemeMode mode = state.themeMode();
        for (const char* code : {"en", "zh-Hans"}) {
            for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
                state.setLanguage(QString::fromLatin1(code));
                state.setThemeMode(theme);
                // Lets queued events run so that the new language and theme can reach the page
                // before it is captured.
                QCoreApplication::processEvents();
                // The base name "home" gives four files, from home-en-light.png to
                // home-zh-Hans-dark.png.
                grab().save(
                    renderPath(QStringLiteral("%1-%2-%3.png")
                                   .arg(baseName, QString::fromLatin1(code),
                                        theme == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light"))));
            }
        }
        // The state belongs to the root, not to this page, so the caller's settings are put back.
        state.setLanguage(language);
        state.setThemeMode(mode);
    }

private:
    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
        if (!item)
            return;
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == name)
                out.append(child);
            collect(child, name, out);
        }
    }

    NimbraApp& m_root;
    std::unique_ptr<QQuickItem> m_backdrop;
    std::unique_ptr<QQuickItem> m_item;
};
