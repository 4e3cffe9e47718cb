#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QString>

#include <qcoro/qcorotask.h>

// This device's short label, "Windows-" and eight digits: the default profile's name and, before
// the "-", the device name in discovery beacons. On the wire this build speaks as its Windows
// build, so the platform word stays "Windows" here too. The label lives in memory only.
class DeviceInfoService final {
public:
    // Makes the label after the first frame; any text of the label's form, or an error.
    using LabelSource = std::function<QCoro::Task<QString>()>;

    // The first frame must not wait long for a label; past this the fallback label stays.
    static constexpr std::chrono::milliseconds kComputeLimit{800};
    // Eight decimal digits.
    static constexpr std::uint32_t kSuffixRange = 100'000'000;
    static constexpr int kSuffixDigits = 8;

    DeviceInfoService() = delete;

    // The cached label, or a new fallback label (not stored) while none is cached.
    static QString label();
    // Stores a fallback label unless one is cached already.
    static void ensureFallbackLabel();
    // Computes the label within `limit` and stores it; a time-out, an error or an empty result
    // leaves (or sets) the fallback label. Never fails towards the caller.
    static QCoro::Task<> initialize(LabelSource source = _computeLabel, std::chrono::milliseconds limit = kComputeLimit);

    static QString _platformType();
    // The label for a drawn suffix, padded to eight digits.
    static QString _labelWithSuffix(std::uint32_t suffix);
    static std::uint32_t _randomSuffix();
    static QString _fallbackLabel();
    static QCoro::Task<QString> _computeLabel();

    // Tests start each case from an empty cache.
    static void resetForTests();

private:
    static QString s_label;
};
