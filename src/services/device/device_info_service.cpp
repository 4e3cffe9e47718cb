/*
 * Supplies the device label and keeps it in one static string. initialize runs a label source
 * against a timer: both report to a shared LabelRace, whose first result wakes the waiting
 * coroutine, and a missing or empty result falls back to a random label. Until something is
 * stored, label() makes a fresh fallback for each call, so two early calls can differ.
 */
#include "services/device/device_info_service.h"

#include <coroutine>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

QString DeviceInfoService::s_label;

namespace {

// Whichever of the computation and the time limit finishes first decides; the other is ignored.
struct LabelRace {
    bool settled = false;
    std::optional<QString> label;
    std::coroutine_handle<> waiter;

    void settle(std::optional<QString> value) {
        if (settled) return;
        // The result is stored before the waiter resumes, because resume() runs the waiting
        // coroutine at once and it reads the label.
        settled = true;
        label = std::move(value);
        if (auto handle = std::exchange(waiter, nullptr)) {
            handle.resume();
        }
    }
};

struct LabelRaceAwaiter {
    std::shared_ptr<LabelRace> race;
    // A race that is already settled must not suspend: its one wake-up has passed, and a handle
    // stored now would never be resumed.
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    std::optional<QString> await_resume() const { return race->label; }
};

// Runs the source on its own, so a source that outlives the limit finishes without a waiter.
QCoro::Task<> runLabelSource(DeviceInfoService::LabelSource source, std::shared_ptr<LabelRace> race) {
    try {
        QCoro::Task<QString> computation = source();
        QString computed = co_await computation;
        race->settle(std::move(computed));
    } catch (...) {
        // An exception counts as no label, so the waiter goes on at once instead of sitting out
        // the time limit.
        race->settle(std::nullopt);
    }
}

} // namespace

QString DeviceInfoService::label() {
    if (!s_label.isEmpty()) {
        return s_label;
    }
    return _fallbackLabel();
}

void DeviceInfoService::ensureFallbackLabel() {
    if (s_label.isEmpty()) {
        s_label = _fallbackLabel();
    }
}

QCoro::Task<> DeviceInfoService::initialize(LabelSource source, std::chrono::milliseconds limit) {
    auto race = std::make_shared<LabelRace>();
    // The timer holds its own reference to the race, so firing after initialize has ended merely
    // finds it settled.
    QTimer::singleShot(limit, QCoreApplication::instance(), [race]() { race->settle(std::nullopt); });
    if (source) {
        // Dropping the returned task does not cancel it; the coroutine runs on and keeps the race
        // alive through its parameter.
        runLabelSource(std::move(source), race);
    } else {
        race->settle(std::nullopt);
    }
    LabelRaceAwaiter awaiter{race};
    const std::optional<QString> computed = co_await awaiter;
    if (computed && !computed->isEmpty()) {
        s_label = *computed;
    } else {
        ensureFallbackLabel();
    }
}

QString DeviceInfoService::_platformType() { return QStringLiteral("Windows"); }

QString DeviceInfoService::_labelWithSuffix(std::uint32_t suffix) {
    // The remainder keeps the number within eight digits and the padding fills it up: 42 gives
    // "Windows-00000042".
    return _platformType() + QLatin1Char('-') +
           QStringLiteral("%1").arg(suffix % kSuffixRange, kSuffixDigits, 10, QLatin1Char('0'));
}

std::uint32_t DeviceInfoService::_randomSuffix() {
    // The system generator is the secure source and is always at hand with Qt.
    return QRandomGenerator::system()->bounded(kSuffixRange);
}

QString DeviceInfoService::_fallbackLabel() { return _labelWithSuffix(_randomSuffix()); }

QCoro::Task<QString> DeviceInfoService::_computeLabel() { co_return _fallbackLabel(); }

void DeviceInfoService::resetForTests() { s_label.clear(); }
