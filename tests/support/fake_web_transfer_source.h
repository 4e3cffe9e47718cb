/*
 * Plays a browser-transfer session whose state is held in public fields. Starting and stopping
 * change `active` and `url`, and the getters derive their answers from these, so a screen sees no
 * address, code or files while the session is inactive. A test can also set the fields directly,
 * and reads the counters and path lists to learn what the screen asked for.
 */
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/web_transfer/web_transfer_screen_source.h"

// A browser-transfer session for screen tests: `startResult` decides how a start ends (true
// starts a session at `nextUrl`), and every operation is recorded.
class FakeWebTransferSource final : public WebTransferScreenSource {
public:
    enum class Start { succeeds, fails, throws };
    Start startResult = Start::succeeds;
    bool active = false;
    QString url;
    QString nextUrl = QStringLiteral("http://10.20.0.2:41234/s/ABC123");
    QString code = QStringLiteral("ABC123");
    QList<WebTransferSharedFile> shared;
    QList<WebTransferReceivedFile> received;
    bool revealResult = true;
    bool openResult = true;
    int starts = 0;
    int stops = 0;
    int picks = 0;
    QStringList opened;
    QStringList revealed;
    std::function<void()> changed;

    bool webTransferActive() const override { return active; }
    WebTransferSessionPhase webTransferPhase() const override {
        return active ? WebTransferSessionPhase::authorized : WebTransferSessionPhase::inactive;
    }
    // A test that sets `active` without a start must also set `url`, or this stays without a value
    // although the short code has one.
    std::optional<QString> webTransferUrl() const override {
        return active && !url.isEmpty() ? std::optional<QString>(url) : std::nullopt;
    }
    std::optional<QString> webTransferShortCode() const override {
        return active ? std::optional<QString>(code) : std::nullopt;
    }
    std::optional<QString> webTransferToken() const override { return webTransferShortCode(); }
    QList<WebTransferSharedFile> webTransferSharedFiles() const override {
        return active ? shared : QList<WebTransferSharedFile>();
    }
    QList<WebTransferReceivedFile> webTransferReceivedFiles() const override {
        return active ? received : QList<WebTransferReceivedFile>();
    }
    // Counted before the outcome is chosen, so failed starts count too. A start that fails or
    // throws leaves `active` and `url` as they were.
    QCoro::Task<bool> startWebTransferSession() override {
        ++starts;
        if (startResult == Start::throws) {
            // Thrown inside the coroutine, so it surfaces where the task is awaited, not at the
            // call.
            throw std::runtime_error("no application-data folder");
        }
        if (startResult == Start::fails) {
            co_return false;
        }
        active = true;
        url = nextUrl;
        co_return true;
    }
    // The code and both file lists are kept, so they show again after the next successful start.
    QCoro::Task<void> stopWebTransferSession() override {
        ++stops;
        active = false;
        url.clear();
        co_return;
    }
    QCoro::Task<void> pickWebTransferSharedFiles() override {
        ++picks;
        co_return;
    }
    // The path is recorded whatever the answer, so a refused opening can be checked as well.
    QCoro::Task<bool> openWebTransferReceivedFile(WebTransferReceivedFile file) override {
        opened.append(file.path);
        co_return openResult;
    }
    QCoro::Task<bool> revealWebTransferReceivedFile(WebTransferReceivedFile file) override {
        revealed.append(file.path);
        co_return revealResult;
    }
};
