#pragma once

#include <QObject>
#include <memory>

class AppFrame;
class AppState;
class AppTexts;
class BinaryMessenger;
class ConfirmationDialog;
class DiscoveryPageModel;
class DiscoveryPageSource;
class ProfilePageModel;
class QrCodeService;
class ToastHost;
class WebTransferScreenModel;
class WebTransferScreenSource;

// The view models of the discovery, browser-transfer and profile pages, with what they read the
// state through. The root view makes one and hands its models to QML as singletons.
class PageModels final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageModels)

public:
    PageModels(AppState& state, BinaryMessenger& messenger, AppFrame& frame, ConfirmationDialog& confirm,
               ToastHost& toasts, const AppTexts& texts, QObject* parent = nullptr);
    ~PageModels() override;

    DiscoveryPageModel& discovery() const { return *m_discovery; }
    WebTransferScreenModel& webTransfer() const { return *m_webTransfer; }
    ProfilePageModel& profile() const { return *m_profile; }

    // Registers the pages' QML types (the radar's painter) once per process.
    static void registerTypes(const char* uri);

private:
    std::unique_ptr<QrCodeService> m_qr;
    std::unique_ptr<DiscoveryPageSource> m_discoverySource;
    std::unique_ptr<WebTransferScreenSource> m_webTransferSource;
    DiscoveryPageModel* m_discovery = nullptr;
    WebTransferScreenModel* m_webTransfer = nullptr;
    ProfilePageModel* m_profile = nullptr;
};
