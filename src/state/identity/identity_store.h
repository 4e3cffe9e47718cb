#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

// The local device's two ids on the LAN and their file "identity.json" in the data folder:
// the peer id "od-windows-" + 12 symbols and the stable device id "sd-windows-" + 12 symbols.
// The ids are identifiers, not secrets; they travel in clear in beacons and link packets.
class IdentityStore {
public:
    static constexpr int kSuffixLength = 12;
    static constexpr const char* kSuffixAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr const char* kPeerIdPrefix = "od-windows-";
    static constexpr const char* kDeviceIdPrefix = "sd-windows-";
    // An old development build wrote this id; it never names a real device.
    static constexpr const char* kSimulatorPeerId = "od-ios-simulator";

    enum class PersistResult {
        UpToDate,        // the file already held both ids
        Written,         // missing or not an object: written with the ids
        MovedAndWritten, // unreadable or not JSON: kept aside under another name, then written
        Failed,          // nothing could be written
    };

    explicit IdentityStore(QString folder);

    QString identityFile() const;
    // The peer id to use: the stored one when it is this platform's, else a new one.
    QString stableLocalPeerId() const;
    // The stable device id to use: the stored one (trimmed) when there is one, else a new one.
    QString stableLocalDeviceId() const;
    // Writes the ids with their creation time unless the file already holds both.
    PersistResult persistIfNeeded(const QString& peerId, const QString& stableDeviceId, std::int64_t wallMicros) const;

    // Name under which an unusable identity file is kept beside the new one.
    static QString corruptFileName(std::int64_t wallMicros);

    // A JSON object read from a file or decoded from text; absent when missing, malformed or not an object.
    static std::optional<nlohmann::ordered_json> readJsonMap(const QString& path);
    static std::optional<nlohmann::ordered_json> decodeJsonMap(const QByteArray& text);

    static bool isLocalPeerIdForCurrentPlatform(const QString& id);
    // Twelve symbols from the system's secure random source.
    static QString randomIdentitySuffix();
    static QString newPeerId();
    static QString newStableDeviceId();
    // Local time without zone, three fractional digits, six when the microseconds are not zero.
    static QString createdAtText(std::int64_t wallMicros);

private:
    QString m_folder;
};
