/*
 * Keeps the local user's profile in memory and on disk. Construction sets a default profile,
 * load() may replace it with a stored or legacy one, and update() replaces it with the user's edit
 * and queues a save. Both raise the revision counter, which lets load() notice an edit made while
 * it was reading. Saves go through one writer that takes the profile as it stands when the write
 * begins. Picture decoding and file reading run on worker threads.
 */
#include "state/settings/profile_store.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <exception>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "services/device/device_info_service.h"
#include "state/identity/app_data_folder.h"
#include "state/identity/identity_store.h"
#include "state/identity/legacy_identity_migration.h"
#include "utils/json_file.h"
#include "utils/single_file_writer.h"

namespace {

// The Simplified Chinese default signature: settings are not loaded when the first default
// profile is made.
const char16_t* const kDefaultSignature = u"探索极致传输速度，连接无限可能。";
constexpr std::uint64_t kLinkIdHashModulus = 2147483648ULL; // the hash keeps its low 31 bits
constexpr int kLinkIdDigits = 5;
constexpr std::uint64_t kLinkIdRange = 100000; // five decimal digits

// Accented and non-Latin letters do not count, so they separate runs just as spaces and digits do.
bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

} // namespace

// The writer calls the outer lambda for a snapshot of m_profile. The inner one holds its own copy
// of the bytes, so an edit made after the snapshot cannot alter that write.
ProfileStore::ProfileStore(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    m_profile = defaultProfile();
    m_writer = new SingleFileWriter(
        profileFile(),
        [this]() -> SingleFileWriter::Contents {
            AppDataFolder::ensure(m_options.dataFolder);
            QByteArray bytes = dumpJsonBytes(m_profile.toJson()); // small: the avatar is 96 x 96
            return [bytes]() { return std::optional<QByteArray>(bytes); };
        },
        this);
}

ProfileStore::~ProfileStore() = default;

QString ProfileStore::profileFile() const {
    return QDir(m_options.dataFolder).filePath(AppDataFolder::profileFileName(m_options.localPeerId));
}

// An image of only whitespace counts as none, the same test as in withPlatformDefaultAvatar().
QString ProfileStore::localAvatarAsset() const {
    return m_profile.avatarImageBase64.trimmed().isEmpty() ? QString::fromLatin1(kDesktopAvatar)
                                                           : m_profile.avatarAsset;
}

// Also serves as the base for reading a stored profile, so the label and signature callbacks can
// run more than once.
UserProfile ProfileStore::defaultProfile() const {
    UserProfile profile;
    profile.name = m_options.deviceLabel ? m_options.deviceLabel() : DeviceInfoService::label();
    profile.avatarInitials = initialsForName(profile.name);
    profile.signature =
        m_options.defaultSignature ? m_options.defaultSignature() : QString::fromUtf16(kDefaultSignature);
    profile.avatarAsset = QString::fromLatin1(kDesktopAvatar);
    profile.avatarImageBase64 = QString();
    profile.linkId = linkIdForPeerId(m_options.localPeerId);
    profile.requireReceiveConfirmation = true;
    profile.autoImportImages = false;
    profile.autoImportVideos = false;
    return profile;
}

// The same peer id gives the same link id, so changing the arithmetic would change the ids of
// existing users. For "ab" the hash is 97 * 31 + 98 = 3105, giving "OD-03105"; an empty id gives
// "OD-00000". Reducing at each step keeps the product far below the 64-bit limit.
QString ProfileStore::linkIdForPeerId(const QString& peerId) {
    std::uint64_t hash = 0;
    for (const QChar unit : peerId) {
        hash = (hash * 31 + unit.unicode()) % kLinkIdHashModulus;
    }
    return QStringLiteral("OD-%1").arg(hash % kLinkIdRange, kLinkIdDigits, 10, QLatin1Char('0'));
}

// Takes the first letters of the first two runs, or two letters of a single run: "Living-Room PC"
// gives "LR", "desk" gives "DE", and "42" has no run and gives "OD".
QString ProfileStore::initialsForName(const QString& name) {
    QStringList runs;
    QString run;
    for (const QChar c : name) {
        if (isAsciiLetter(c)) {
            run.append(c);
        } else if (!run.isEmpty()) {
            runs.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty()) {
        runs.append(run);
    }
    if (runs.isEmpty()) {
        return QStringLiteral("OD");
    }
    if (runs.size() == 1) {
        return runs.first().left(2).toUpper();
    }
    return (runs.at(0).left(1) + runs.at(1).left(1)).toUpper();
}

UserProfile ProfileStore::withPlatformDefaultAvatar(UserProfile profile) {
    if (profile.avatarImageBase64.trimmed().isEmpty()) {
        profile.avatarAsset = QString::fromLatin1(kDesktopAvatar);
    }
    return profile;
}

// All three fields must match, so a profile in which the user changed one of them is kept.
bool ProfileStore::isLegacySampleProfile(const UserProfile& profile) {
    return profile.name == QLatin1String("Ivo Marlen") && profile.avatarInitials == QLatin1String("IM") &&
           profile.linkId == QLatin1String("OD-88291");
}

std::optional<QString> ProfileStore::avatarBase64FromImage(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    const qreal side = std::min(image.width(), image.height());
    // A 300 x 200 picture has side 200, so the source square starts at x = 50, y = 0 and 50 pixels
    // are lost on the left and right.
    const QRectF source((image.width() - side) / 2.0, (image.height() - side) / 2.0, side, side);
    QImage avatar(kAvatarSide, kAvatarSide, QImage::Format_ARGB32_Premultiplied);
    avatar.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved; painting must be finished by
        // then.
        QPainter painter(&avatar);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, kAvatarSide, kAvatarSide), image, source);
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !avatar.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return QString::fromLatin1(png.toBase64());
}

std::optional<QString> ProfileStore::avatarBase64FromFile(const QString& path) {
    QImageReader reader(path); // bounded by the reader's allocation limit
    // Applies the orientation stored in the file, so a photo taken sideways comes out upright. A
    // failed read gives a null image, which becomes no result.
    reader.setAutoTransform(true);
    return avatarBase64FromImage(reader.read());
}

QString ProfileStore::cappedName(const QString& name) {
    if (name.size() <= kMaxNameLength) {
        return name;
    }
    // If the 64th unit is the first half of a surrogate pair, the cut moves to 63 so that no lone
    // half remains.
    const qsizetype cut = name.at(kMaxNameLength - 1).isHighSurrogate() ? kMaxNameLength - 1 : kMaxNameLength;
    return name.left(cut);
}

void ProfileStore::update(const UserProfile& profile) {
    // A load() waiting for its file compares this number and then gives up its result.
    ++m_revision;
    m_profile = withPlatformDefaultAvatar(profile);
    m_profile.name = cappedName(m_profile.name);
    save();
}

// The first hit wins: this peer's own file, then the shared workspace, then the legacy folders in
// their listed order. Only the legacy folder search is given the local peer id.
std::optional<QString> ProfileStore::storedProfileFile() const {
    if (QFileInfo(profileFile()).isFile()) {
        return profileFile();
    }
    if (m_options.sharedWorkspace) {
        if (auto shared = LegacyIdentityMigration::bestProfileFileInDirectory(*m_options.sharedWorkspace +
                                                                              QStringLiteral("/.ondalix_data"))) {
            return shared;
        }
    }
    for (const QString& folder : m_options.legacyFolders) {
        if (auto legacy = LegacyIdentityMigration::bestProfileFileInDirectory(folder, m_options.localPeerId)) {
            return legacy;
        }
    }
    return std::nullopt;
}

std::optional<UserProfile> ProfileStore::profileFromStored(const nlohmann::ordered_json& stored) const {
    try {
        return withPlatformDefaultAvatar(UserProfile::fromJson(stored, defaultProfile()));
    } catch (const std::exception&) {
        return std::nullopt; // a key of the wrong type: the default profile stays
    }
}

QCoro::Task<bool> ProfileStore::load() {
    // Taken before the read is awaited, so an update() during the wait shows up as a different
    // number.
    const int revision = m_revision;
    AppDataFolder::ensure(m_options.dataFolder);
    const std::optional<QString> file = storedProfileFile();
    if (!file) {
        co_return false; // the default profile stays; nothing is sent
    }
    // The store can be destroyed while the read is awaited. The pointer then turns null and must
    // be tested before any member is touched.
    const QPointer<ProfileStore> self(this);
    auto reading = QtConcurrent::run([path = *file]() { return IdentityStore::readJsonMap(path); });
    const std::optional<nlohmann::ordered_json> stored = co_await reading;
    if (!self || !stored) {
        co_return false;
    }
    if (m_revision != revision) {
        save(); // the user changed the profile meanwhile: theirs wins
        co_return false;
    }
    const std::optional<UserProfile> loaded = profileFromStored(*stored);
    if (!loaded) {
        co_return false;
    }
    ++m_revision;
    if (!isLegacySampleProfile(*loaded)) {
        m_profile = *loaded;
        co_return true;
    }
    // The sample is replaced on disk too, so that a later start does not find it again. The result
    // of the write is not looked at: true means the profile in memory was replaced and the store
    // still exists.
    m_profile = defaultProfile();
    co_await saveAndWait();
    co_return static_cast<bool>(self);
}

// Unlike load(), this touches no member after its first await: the path is copied and the decoder
// is static.
QCoro::Task<std::optional<QString>> ProfileStore::pickAvatarImageBase64() {
    if (!m_options.pickPicture) {
        co_return std::nullopt;
    }
    const auto picked = co_await m_options.pickPicture();
    if (!picked || picked->isDirectory) {
        co_return std::nullopt;
    }
    const QString path = picked->path;
    // Named: a capturing temporary inside a co_await expression is destroyed twice by this compiler.
    auto decoding = QtConcurrent::run([path]() { return avatarBase64FromFile(path); });
    co_return co_await decoding;
}

// Returns without waiting for the write; saveAndWait() is the form to await.
void ProfileStore::save() {
    m_writer->request();
}

QCoro::Task<bool> ProfileStore::saveAndWait() {
    return m_writer->requestAndWait();
}

void ProfileStore::finishWrites() {
    m_writer->finishBlocking();
}
