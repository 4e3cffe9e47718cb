#pragma once

#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/localization/app_texts.h"
#include "app/views/toast_host.h"
#include "state/app_state.h"
#include "state/history/message_history.h"
#include "support/app_root_fixture.h"
#include "support/quick_test_support.h"

// One app window with its state started on fake LAN services, and a page of the desktop layout
// placed in it by its QML type name.
class DesktopPageFixture : public AppRootFixture {
public:
    QTemporaryDir home;
    QQuickItem* page = nullptr;

    bool start() {
        if (!home.isValid() || !install()) {
            return false;
        }
        qputenv("USERPROFILE", home.path().toUtf8());
        if (!create()) {
            return false;
        }
        // The pages stand on the frame's background, as they do in the shell.
        if (QQuickItem* home = root->rootObject()->findChild<QQuickItem*>(QStringLiteral("frameHome"))) {
            home->setVisible(false);
        }
        QSignalSpy started(&root->state(), &AppState::startupFinished);
        if (!show(1280, 800)) {
            return false;
        }
        return started.count() > 0 || started.wait(5000);
    }

    void stop() {
        delete page;
        page = nullptr;
        root.reset();
        messenger.reset();
    }

    // Replaces the page by a new one of `type`, `width` x `height` px, over the frame.
    QQuickItem* place(const QString& type, int width, int height) {
        if (!replacePage("import QtQuick\nimport Parlio\nimport Parlio.Core\n" + type + " {}")) {
            return nullptr;
        }
        page->setSize(QSizeF(width, height));
        settle();
        return page;
    }

    // Places any QML item (with the controls imported) as the page, the window at that size.
    QQuickItem* placeSource(const QString& body, QSize size) {
        if (!replacePage("import QtQuick\nimport QtQuick.Controls.Basic\nimport Parlio\nimport Parlio.Core\n" + body)) {
            return nullptr;
        }
        resize(size.width(), size.height());
        return page;
    }

    void resize(int width, int height) {
        root->resize(width, height);
        page->setSize(QSizeF(width, height));
        settle();
    }

    // Lets queued rebuilds, replies and the next frame through.
    // A few passes of the loop, then a frame. `alsoPosted` names posted events (such as deleting
    // what a view released) to deliver before that frame.
    void settle(QEvent::Type alsoPosted = QEvent::None) {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
        if (alsoPosted != QEvent::None) {
            QCoreApplication::sendPostedEvents(nullptr, alsoPosted);
        }
        root->grabWindow();
    }

    template <typename T = QQuickItem> T* find(const char* name) const {
        return page ? page->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // Searches the visual tree, where views put their delegates.
    static QQuickItem* findItem(QQuickItem* item, const QString& name) {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findItem(child, name))
                return found;
        }
        return nullptr;
    }
    QObject* popup(const char* name) const {
        return page ? page->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
    }

    // Puts these records into the history as one conversation each and tells the screens.
    void setHistory(const QList<TransferMessage>& records) {
        HistoryData& data = root->state().history().data();
        data.messages = {};
        data.conversationIds.clear();
        for (const TransferMessage& message : records) {
            data.messages[message.contactId].append(message);
            if (!data.conversationIds.contains(message.contactId)) {
                data.conversationIds.append(message.contactId);
            }
        }
        emit root->state().history().changed();
        settle();
    }

    void setLanguage(const QString& code) {
        root->state().setLanguage(code);
        settle();
    }

    QString toastText() const { return root->toasts().isVisible() ? root->toasts().text() : QString(); }

    // Clicks the centre of an item.
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(root.get(), button, {}, centre.toPoint());
        settle();
    }

    void savePng(const QString& name) { root->grabWindow().save(renderPath(name)); }

private:
    // The page made anew from `source`, over the frame.
    QQuickItem* replacePage(const QString& source) {
        delete page;
        QQmlComponent component(root->engine());
        component.setData(source.toUtf8(), QUrl());
        page = qobject_cast<QQuickItem*>(component.create());
        if (!page) {
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        page->setParentItem(root->contentItem());
        page->setZ(50);
        // A shell builds its other pages behind the first.
        if (!waitUntilBuilt(*root)) {
            qWarning("the page is still being built");
            return nullptr;
        }
        return page;
    }
};
