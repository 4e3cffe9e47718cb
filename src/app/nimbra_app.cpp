#include "app/nimbra_app.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>
#include <QtQml>

#include "app/app_frame.h"
#include "app/chats/chat_preview_images.h"
#include "app/chats/conversation_list_model.h"
#include "app/chats/conversation_messages_model.h"
#include "app/chats/message_actions.h"
#include "app/chats/transfer_details_model.h"
#include "app/chats/video_thumbnail.h"
#include "app/incubation_pacer.h"
#include "app/localization/toolkit_translations.h"
#include "app/desktop/desktop_composer_model.h"
#include "app/desktop/desktop_page_context.h"
#include "app/desktop/desktop_shell_model.h"
#include "app/desktop/history/desktop_history_page_model.h"
#include "app/desktop/settings/desktop_settings_page_model.h"
#include "app/desktop/state_composer_port.h"
#include "app/discovery/discovery_page_model.h"
#include "app/localization/app_texts.h"
#include "app/page_models.h"
#include "app/phone/phone_history_model.h"
#include "app/phone/phone_radar_painter.h"
#include "app/phone/phone_screens_model.h"
#include "app/phone/phone_shell_model.h"
#include "app/profile/profile_page_model.h"
#include "app/theme/app_theme.h"
#include "app/views/confirmation_dialog.h"
#include "app/views/diagnostics_unlock.h"
#include "app/views/icon_catalog.h"
#include "app/views/image_store.h"
#include "app/views/long_text_model.h"
#include "app/views/toast_host.h"
#include "app/web_transfer/web_transfer_screen_model.h"
#include "services/device/device_info_service.h"
#include "state/app_state.h"
#include "state/ports/real_lan_services.h"

namespace {

constexpr const char* kCoreUri = "Parlio.Core";
constexpr const char* kRootProperty = "parlioRoot";

std::function<AppStateServices()>& servicesFactory() {
    static std::function<AppStateServices()> factory;
    return factory;
}

NimbraApp* rootOf(QQmlEngine* engine) {
    return qobject_cast<NimbraApp*>(engine->property(kRootProperty).value<QObject*>());
}

// Each engine's singletons are its root's own objects; the engine never deletes them.
template <typename T> void registerSingleton(const char* name, T* (*pick)(NimbraApp&)) {
    qmlRegisterSingletonType<T>(kCoreUri, 1, 0, name, [pick](QQmlEngine* engine, QJSEngine*) -> QObject* {
        NimbraApp* root = rootOf(engine);
        if (!root) {
            return nullptr;
        }
        T* object = pick(*root);
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return object;
    });
}

void registerTypes() {
    static const bool registered = []() {
        registerSingleton<AppTheme>("Theme", [](NimbraApp& r) { return &r.theme(); });
        registerSingleton<AppTexts>("Texts", [](NimbraApp& r) { return &r.texts(); });
        registerSingleton<AppFrame>("Frame", [](NimbraApp& r) { return &r.frame(); });
        registerSingleton<ToastHost>("Toasts", [](NimbraApp& r) { return &r.toasts(); });
        registerSingleton<ConfirmationDialog>("Confirm", [](NimbraApp& r) { return &r.confirmation(); });
        registerSingleton<ImageStore>("Images", [](NimbraApp& r) { return &r.images(); });
        registerSingleton<DesktopShellModel>("Shell", [](NimbraApp& r) { return &r.shell(); });
        registerSingleton<IconCatalog>("Icons", [](NimbraApp& r) -> IconCatalog* {
            return r.findChild<IconCatalog*>(QString(), Qt::FindDirectChildrenOnly);
        });
        qmlRegisterType<DiagnosticsUnlock>(kCoreUri, 1, 0, "DiagnosticsUnlock");
        // Desktop history and settings pages.
        qmlRegisterType<DesktopHistoryPageModel>(kCoreUri, 1, 0, "DesktopHistoryModel");
        qmlRegisterType<DesktopSettingsPageModel>(kCoreUri, 1, 0, "DesktopSettingsModel");
        // Composer
        qmlRegisterType<DesktopComposerModel>(kCoreUri, 1, 0, "DesktopComposerModel");
        DesktopComposerModel::engineAttacher() = [](DesktopComposerModel& model, QQmlEngine* engine) {
            if (NimbraApp* root = rootOf(engine)) {
                model.attach(root->messenger(), root->composerPort(), root->toasts(), root->texts());
            }
        };
        // Discovery, browser-transfer and profile pages
        registerSingleton<DiscoveryPageModel>("DiscoveryPage", [](NimbraApp& r) { return &r.pages().discovery(); });
        registerSingleton<WebTransferScreenModel>("WebTransferScreen",
                                                  [](NimbraApp& r) { return &r.pages().webTransfer(); });
        registerSingleton<ProfilePageModel>("ProfilePage", [](NimbraApp& r) { return &r.pages().profile(); });
        PageModels::registerTypes(kCoreUri);
        // Phone discovery, profile, history, settings and profile editor screens.
        qmlRegisterType<PhoneHistoryModel>(kCoreUri, 1, 0, "PhoneHistoryModel");
        qmlRegisterType<PhoneScreensModel>(kCoreUri, 1, 0, "PhoneScreensModel");
        qmlRegisterType<PhoneRadarPainter>(kCoreUri, 1, 0, "PhoneRadarPainter");
        // Conversations, their messages, message actions and the transfer details sheet.
        qmlRegisterType<ConversationListModel>(kCoreUri, 1, 0, "ConversationListModel");
        qmlRegisterType<LongTextModel>(kCoreUri, 1, 0, "LongTextModel");
        qmlRegisterType<ConversationMessagesModel>(kCoreUri, 1, 0, "ConversationMessagesModel");
        qmlRegisterType<MessageActions>(kCoreUri, 1, 0, "MessageActions");
        qmlRegisterType<VideoThumbnail>(kCoreUri, 1, 0, "VideoThumbnail");
        qmlRegisterType<TransferDetailsModel>(kCoreUri, 1, 0, "TransferDetailsModel");
        qmlRegisterUncreatableType<TransferDetailsFiles>(kCoreUri, 1, 0, "TransferDetailsFiles", QString());
        // Phone layout
        registerSingleton<PhoneShellModel>("PhoneShell", [](NimbraApp& r) -> PhoneShellModel* {
            return r.findChild<PhoneShellModel*>(QString(), Qt::FindDirectChildrenOnly);
        });
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

void NimbraApp::setServicesFactory(std::function<AppStateServices()> factory) {
    servicesFactory() = std::move(factory);
}

NimbraApp::NimbraApp(BinaryMessenger& messenger) : m_messenger(messenger) {
    setObjectName(QStringLiteral("NimbraApp"));
    setTitle(AppFrame::title());
    setResizeMode(QQuickView::SizeRootObjectToView);

    AppState::Options options;
    options.services = servicesFactory() ? servicesFactory()() : realLanServices();
    options.messenger = &m_messenger;
    m_state = new AppState(std::move(options));

    m_theme = new AppTheme(this);
    m_texts = new AppTexts(this);
    // The file pickers and other toolkit texts follow the interface language.
    new ToolkitTranslations(*m_texts, this);
    m_toasts = new ToastHost(this);
    m_confirm = new ConfirmationDialog(this);
    m_icons = new IconCatalog(this);
    m_images = new ImageStore(this);
    m_frame = new AppFrame(*m_state, m_messenger, *m_theme, *m_texts, *m_toasts, this);
    m_shell = new DesktopShellModel(*m_state, *m_texts, *m_toasts, this);
    // The shell's figures and actions from the state.
    AppState* state = m_state;
    m_shell->setSources(
        {// The notifications come from the state's counts, kept as messages change.
         .storageUsedBytes = [state]() { return qint64(state->storageSnapshot().usedBytes); },
         .openStorageLocation = [state]() { return state->openStorageLocation(); },
         .acceptIncomingMessage =
             [state](TransferMessage message) { return state->acceptIncomingMessage(std::move(message)); }});
    // Desktop history and settings pages.
    new DesktopPageContext({m_state, m_texts, m_theme, m_toasts, m_confirm, m_images}, *engine(), this);
    m_composerPort = std::make_unique<StateComposerPort>(*m_state);
    // Discovery, browser-transfer and profile pages
    m_pages = new PageModels(*m_state, m_messenger, *m_frame, *m_confirm, *m_toasts, *m_texts, this);
    // The discovery cards follow the shell's device search.
    connect(m_shell, &DesktopShellModel::discoverySearchTextChanged, m_pages,
            [this]() { m_pages->discovery().setSearchText(m_shell->discoverySearchText()); });

    // Phone layout
    new PhoneShellModel(*m_state, this);

    registerTypes();
    engine()->setProperty(kRootProperty, QVariant::fromValue<QObject*>(this));
    engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine()->addImageProvider(QString::fromLatin1(ImageStore::kProviderId), m_images->createProvider());
    // Bubble previews, decoded on the image reader's thread.
    engine()->addImageProvider(QString::fromLatin1(ChatPreviewImages::kProviderId), new ChatPreviewImages());
    setColor(m_theme->background());
    connect(m_theme, &AppTheme::brightnessChanged, this, [this]() { setColor(m_theme->background()); });

    // What QML builds asynchronously (the shell behind the splash, the pages behind it) is built
    // in slices of the loop, not only between the frames drawn.
    m_incubation = new IncubationPacer(this);
    engine()->setIncubationController(m_incubation);
    // The first frame that shows the home shell, once the splash has handed over to it.
    connect(m_frame, &AppFrame::homeShown, this, [this]() {
        m_incubation->setSplashShown(false);
        connect(
            this, &QQuickWindow::frameSwapped, this,
            [this]() {
                m_homeDrawnSeen = true;
                emit homeDrawn();
            },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    });

    // Only the frame and its splash load before the first frame (their QML is compiled into the
    // library); the home shell loads behind the splash.
    setSource(QUrl(QString::fromLatin1(kFrameSource)));
    m_ready = status() == QQuickView::Ready && rootObject() != nullptr;
    if (!m_ready) {
        for (const QQmlError& error : errors()) {
            qWarning("frame: %s", qPrintable(error.toString()));
        }
    }
    connect(this, &QQuickWindow::frameSwapped, this, &NimbraApp::onFirstFrame, Qt::QueuedConnection);
}

NimbraApp::~NimbraApp() {
    // The QML goes before the objects its bindings read. The component cache is left to the
    // engine: the shell may still be loading on the engine's loader thread, and clearing the
    // cache under it frees what that thread reads.
    setSource(QUrl());
    AppState::release(m_state);
}

void NimbraApp::showEvent(QShowEvent* event) {
    QQuickView::showEvent(event);
    if (!m_firstFrameSeen) {
        QTimer::singleShot(kFirstFrameFallbackMs, this, &NimbraApp::onFirstFrame);
    }
}

void NimbraApp::onFirstFrame() {
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    m_frame->firstFrameDrawn();
    m_state->firstFrameDrawn();
    DeviceInfoService::initialize(); // the final device label; discovery reads it for every beacon
    emit firstFrameDrawn();
}
