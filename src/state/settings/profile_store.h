#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include "models/selected_transfer_file.h"
#include "models/user_profile.h"

class QImage;
class SingleFileWriter;

// The local user's profile and its file "profile_<peer id>.json" in the data folder. The default
// profile built at each start is never written; a saved one is written whole, atomically, by
// one writer (later saves coalesce and write the profile current when they start).
class ProfileStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProfileStore)

public:
    static constexpr const char* kDesktopAvatar = "avatar.desktop";
    static constexpr int kAvatarSide = 96; // the avatar picture is a 96 x 96 PNG
    // The name travels in every beacon and multicast-DNS record; longer ones are cut.
    static constexpr int kMaxNameLength = 64;

    using PicturePicker = std::function<QCoro::Task<std::optional<SelectedTransferFile>>()>;

    struct Options {
        QString dataFolder;
        QString localPeerId;
        QStringList legacyFolders;
        std::optional<QString> sharedWorkspace;
        std::function<QString()> deviceLabel;      // the default profile's name
        std::function<QString()> defaultSignature; // in the language in force
        PicturePicker pickPicture;
    };

    explicit ProfileStore(Options options, QObject* parent = nullptr);
    ~ProfileStore() override;

    const UserProfile& profile() const { return m_profile; }
    int revision() const { return m_revision; }
    QString profileFile() const;
    // The avatar id to show and announce: the profile's own with an image, else the desktop one.
    QString localAvatarAsset() const;

    UserProfile defaultProfile() const;
    static QString linkIdForPeerId(const QString& peerId);
    static QString initialsForName(const QString& name);
    // Without an image the avatar id is always the desktop one.
    static UserProfile withPlatformDefaultAvatar(UserProfile profile);
    // The older built-in sample profile, replaced by the default one when found stored.
    static bool isLegacySampleProfile(const UserProfile& profile);
    // The centred square of the picture, scaled to 96 x 96, as base64 PNG; none for a null image.
    static std::optional<QString> avatarBase64FromImage(const QImage& image);
    // Reads and decodes a picture file (blocking; run it on a worker).
    static std::optional<QString> avatarBase64FromFile(const QString& path);

    // The name cut to kMaxNameLength code units, never inside a surrogate pair.
    static QString cappedName(const QString& name);
    // Replaces the profile (its name capped) and queues a save. The caller hands it to the services and notifies.
    void update(const UserProfile& profile);
    // Reads the stored profile (or a legacy one); true when it replaced the profile in memory.
    // A change made with update() while it runs wins.
    QCoro::Task<bool> load();
    // Lets the user pick a picture; none when nothing usable was picked. Picker errors are thrown.
    QCoro::Task<std::optional<QString>> pickAvatarImageBase64();

    void save();
    QCoro::Task<bool> saveAndWait();
    void finishWrites();

private:
    std::optional<QString> storedProfileFile() const;
    std::optional<UserProfile> profileFromStored(const nlohmann::ordered_json& stored) const;

    Options m_options;
    UserProfile m_profile;
    int m_revision = 0;
    SingleFileWriter* m_writer = nullptr;
};
