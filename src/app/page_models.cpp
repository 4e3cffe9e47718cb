/*
 * Puts narrow interfaces between the page models and the application state, then builds the models
 * on them and keeps two of them current. Reads and operations pass straight through the adapters
 * to the state or its web transfer glue, with nothing cached on the way. In the other direction,
 * selected kinds of state change call refresh() on the discovery and browser-transfer models,
 * while the profile model is handed the state itself.
 */
#include "app/page_models.h"

#include <QtQml>

#include "app/discovery/discovery_page_model.h"
#include "app/discovery/discovery_page_source.h"
#include "app/discovery/radar_painter.h"
#include "app/profile/profile_page_model.h"
#include "app/views/on_state_changes.h"
#include "app/web_transfer/web_transfer_screen_model.h"
#include "app/web_transfer/web_transfer_screen_source.h"
#include "services/host_channels/qr_code_service.h"
#include "state/app_state.h"
#include "state/files/local_files.h"
#include "state/web/web_transfer_glue.h"

namespace {

// The discovery page's reads and operations, straight from the state.
class StateDiscoverySource final : public DiscoveryPageSource {
public:
    explicit StateDiscoverySource(AppState& state) : m_state(state) {}
    bool isScanning() const override { return m_state.isScanning(); }
    QList<Contact> discoverableContacts() const override { return m_state.discoverableContacts(); }
    PeerLinkState connectionStateFor(const QString& peerId) const override {
        return m_state.connectionStateFor(peerId);
    }
    void setScanning(bool on) override { m_state.setScanning(on); }
    // Passes on the state's own task, so the caller awaits the connection attempt directly; the id
    // is taken by value and moved into it.
    QCoro::Task<bool> connectToPeer(QString peerId) override { return m_state.connectToPeer(std::move(peerId)); }
    void selectContact(const QString& id) override { m_state.selectContact(id); }

private:
    AppState& m_state;
};

// The browser-transfer screen over the state's glue; the session's token is its short code.
class StateWebTransferSource final : public WebTransferScreenSource {
public:
    explicit StateWebTransferSource(WebTransferGlue& glue) : m_glue(glue) {}
    bool webTransferActive() const override { return m_glue.webTransferActive(); }
    WebTransferSessionPhase webTransferPhase() const override { return m_glue.webTransferPhase(); }
    std::optional<QString> webTransferUrl() const override { return m_glue.webTransferUrl(); }
    std::optional<QString> webTransferShortCode() const override { return m_glue.webTransferShortCode(); }
    std::optional<QString> webTransferToken() const override { return m_glue.webTransferShortCode(); }
    QList<WebTransferSharedFile> webTransferSharedFiles() const override { return m_glue.webTransferSharedFiles(); }
    QList<WebTransferReceivedFile> webTransferReceivedFiles() const override {
        return m_glue.webTransferReceivedFiles();
    }
    // The glue starts and stops at once; a throw of the start reaches the screen through the task.
    QCoro::Task<bool> startWebTransferSession() override { co_return m_glue.startWebTransferSession(); }
    // A QCoro task runs as soon as it is called, so the session has been stopped by the time the
    // caller gets the task, even if it never awaits it.
    QCoro::Task<void> stopWebTransferSession() override {
        m_glue.stopWebTransferSession();
        co_return;
    }
    QCoro::Task<void> pickWebTransferSharedFiles() override { return m_glue.pickWebTransferSharedFiles(); }
    QCoro::Task<bool> openWebTransferReceivedFile(WebTransferReceivedFile file) override {
        return m_glue.openWebTransferReceivedFile(std::move(file));
    }
    QCoro::Task<bool> revealWebTransferReceivedFile(WebTransferReceivedFile file) override {
        return m_glue.revealWebTransferReceivedFile(std::move(file));
    }

private:
    WebTransferGlue& m_glue;
};

} // namespace

// The QR service and both sources are made in the initialiser list because the models built in the
// body take references to them.
PageModels::PageModels(AppState& state, BinaryMessenger& messenger, AppFrame& frame, ConfirmationDialog& confirm,
                       ToastHost& toasts, const AppTexts& texts, QObject* parent)
    : QObject(parent), m_qr(std::make_unique<QrCodeService>(messenger)),
      m_discoverySource(std::make_unique<StateDiscoverySource>(state)),
      m_webTransferSource(std::make_unique<StateWebTransferSource>(state.localFiles().webTransfer())) {
    m_discovery = new DiscoveryPageModel(*m_discoverySource, this);
    m_webTransfer = new WebTransferScreenModel(*m_webTransferSource, *m_qr, toasts, texts, this);
    m_profile = new ProfilePageModel(state, frame, confirm, toasts, texts, this);
    // The mask limits the refreshes to what the page shows: a change of contacts alone refreshes
    // discovery and not the browser-transfer page, while a change of peers or settings refreshes
    // both.
    onStateChanges(state, m_discovery, StateChange::peers | StateChange::contacts | StateChange::settings,
                   [discovery = m_discovery]() { discovery->refresh(); });
    onStateChanges(state, m_webTransfer, StateChange::webTransfer | StateChange::settings | StateChange::peers,
                   [web = m_webTransfer]() { web->refresh(); });
}

// Defined here, where the types held by the unique_ptr members are complete; the header only
// declares them forward.
PageModels::~PageModels() = default;

// Nothing here stops a second registration: the root view calls this from the initialiser of a
// static, which is what makes it run once.
void PageModels::registerTypes(const char* uri) {
    qmlRegisterType<RadarPainter>(uri, 1, 0, "RadarPainter");
}
