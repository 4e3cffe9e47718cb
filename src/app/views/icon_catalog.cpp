/*
 * Maps icon names to a glyph and colours, and avatar ids to a glyph and gradient. Two lookup
 * tables hold the icon data: one from id to code point, one from id to colour family, whose three
 * colours come from colorsOf(). Names pass through AppAssets::normalize before a lookup, so the
 * tables need just one spelling of each id. The static functions return plain numbers for C++, and
 * icon() and avatar() turn those into strings in a map for QML. An unknown name is no error: it
 * gets the blue family and no glyph, or the desktop avatar.
 */
#include "app/views/icon_catalog.h"

#include <QFile>
#include <QHash>

#include "theme/app_assets.h"
#include "theme/avatar_assets.h"

namespace {

// Colours are 0xAARRGGBB: the glyph, the tile behind it and the tile's border.
struct FamilyColors {
    std::uint32_t glyph;
    std::uint32_t tile;
    std::uint32_t border;
};

// Glyph and tile are opaque, while the border is translucent so that it tints what lies below:
// alpha 0x33 is 51 of 255, or 20 percent, and gray uses 0x1F, about 12 percent. From indigo on the
// border repeats the glyph's RGB; the four families before it have a border tone of their own.
FamilyColors colorsOf(IconCatalog::Family family) {
    switch (family) {
    case IconCatalog::Family::blue: return {0xFF007AFF, 0xFFEAF3FF, 0x3382BFFF};
    case IconCatalog::Family::cyan: return {0xFF00A7C8, 0xFFE7F8FB, 0x3330BBD4};
    case IconCatalog::Family::green: return {0xFF28A745, 0xFFEAF8EE, 0x3346C56A};
    case IconCatalog::Family::gray: return {0xFF6E6E73, 0xFFF1F1F4, 0x1F3C3C43};
    case IconCatalog::Family::indigo: return {0xFF5856D6, 0xFFF0EFFF, 0x335856D6};
    case IconCatalog::Family::orange: return {0xFFFF9500, 0xFFFFF4E1, 0x33FF9500};
    case IconCatalog::Family::pink: return {0xFFFF2D55, 0xFFFFEEF3, 0x33FF2D55};
    case IconCatalog::Family::purple: return {0xFFAF52DE, 0xFFF8EDFF, 0x33AF52DE};
    case IconCatalog::Family::red: return {0xFFFF3B30, 0xFFFFEFED, 0x33FF3B30};
    case IconCatalog::Family::teal: return {0xFF30B0A8, 0xFFEAF8F7, 0x3330B0A8};
    case IconCatalog::Family::yellow: return {0xFFFFB300, 0xFFFFF7D9, 0x33FFB300};
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new family lacks its case. The recursion ends after one step because blue has a case.
    return colorsOf(IconCatalog::Family::blue);
}

// Material Design icon font code points.
namespace Glyph {
// These all lie in Unicode's private use area, so the text shows the intended icon only when it is
// drawn in the icon font.
constexpr char32_t bolt = 0xEA0B;
constexpr char32_t cloud = 0xE2BD;
constexpr char32_t desktop = 0xE30C;        // desktop_windows
constexpr char32_t antenna = 0xE8BF;        // settings_input_antenna
constexpr char32_t camera = 0xE412;         // photo_camera
constexpr char32_t tray = 0xE156;           // inbox
constexpr char32_t personCircle = 0xE853;   // account_circle
constexpr char32_t phone = 0xE32C;          // smartphone
constexpr char32_t qrViewfinder = 0xF206;   // qr_code_scanner
constexpr char32_t scope = 0xE8E1;          // track_changes
constexpr char32_t wifi = 0xE63E;
constexpr char32_t twoBubbles = 0xE0BF;     // forum
constexpr char32_t globe = 0xE80B;          // public
constexpr char32_t clock = 0xE8B5;          // schedule
constexpr char32_t envelope = 0xE0BE;       // email
constexpr char32_t star = 0xE838;
constexpr char32_t shieldCheck = 0xE8E8;    // verified_user
constexpr char32_t photo = 0xE410;
constexpr char32_t videoCamera = 0xE04B;    // videocam
constexpr char32_t twoPersons = 0xE7EF;     // group
constexpr char32_t bubble = 0xE0CA;         // chat_bubble
constexpr char32_t overlappingBubbles = 0xE8AF; // question_answer
constexpr char32_t controller = 0xE338;     // videogame_asset
constexpr char32_t info = 0xE88E;
constexpr char32_t share = 0xE80D;
constexpr char32_t twoDocuments = 0xE14D;   // content_copy
constexpr char32_t padlock = 0xE897;        // lock
constexpr char32_t documentText = 0xE873;   // description
constexpr char32_t questionCircle = 0xE887; // help
constexpr char32_t checkSquare = 0xE834;    // check_box
constexpr char32_t richText = 0xEF42;       // article
constexpr char32_t photoCard = 0xE3F4;      // image
constexpr char32_t playRectangle = 0xE41B;  // slideshow
constexpr char32_t musicNotes = 0xE030;     // library_music
constexpr char32_t leftLines = 0xE236;      // format_align_left
constexpr char32_t archive = 0xE149;
constexpr char32_t warning = 0xE002;
constexpr char32_t arrowUpCircle = 0xF182;  // arrow_circle_up
constexpr char32_t arrowDownCircle = 0xF181; // arrow_circle_down
} // namespace Glyph

// Keys are normalised ids. The selected and plain form of a tab share a glyph but need an entry
// each, since the lookup is exact. The keys are also what names() lists, so an entry added here
// shows up there.
const QHash<QString, char32_t>& glyphs() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid and no QString is made during static initialisation.
    static const QHash<QString, char32_t> table{
        {QStringLiteral("avatar.lightning"), Glyph::bolt},
        {QStringLiteral("avatar.cloud"), Glyph::cloud},
        {QStringLiteral("avatar.desktop"), Glyph::desktop},
        {QStringLiteral("avatar.router"), Glyph::antenna},
        {QStringLiteral("avatar.camera"), Glyph::camera},
        {QStringLiteral("avatar.server"), Glyph::tray},
        {QStringLiteral("symbol.centerUser"), Glyph::personCircle},
        {QStringLiteral("symbol.phoneDevice"), Glyph::phone},
        {QStringLiteral("symbol.computerDevice"), Glyph::desktop},
        {QStringLiteral("symbol.qr"), Glyph::qrViewfinder},
        {QStringLiteral("symbol.scan"), Glyph::scope},
        {QStringLiteral("symbol.wifi"), Glyph::wifi},
        {QStringLiteral("tab.discovery"), Glyph::scope},
        {QStringLiteral("tab.discovery.selected"), Glyph::scope},
        {QStringLiteral("tab.chat"), Glyph::twoBubbles},
        {QStringLiteral("tab.chat.selected"), Glyph::twoBubbles},
        {QStringLiteral("tab.webTransfer"), Glyph::globe},
        {QStringLiteral("tab.webTransfer.selected"), Glyph::globe},
        {QStringLiteral("tab.me"), Glyph::personCircle},
        {QStringLiteral("tab.me.selected"), Glyph::personCircle},
        {QStringLiteral("profile.history"), Glyph::clock},
        {QStringLiteral("profile.feedback"), Glyph::envelope},
        {QStringLiteral("profile.appReview"), Glyph::star},
        {QStringLiteral("profile.receiveConfirmation"), Glyph::shieldCheck},
        {QStringLiteral("profile.autoImportPhotos"), Glyph::photo},
        {QStringLiteral("profile.autoImportVideos"), Glyph::videoCamera},
        {QStringLiteral("profile.groupChat"), Glyph::twoPersons},
        {QStringLiteral("profile.whatsapp"), Glyph::bubble},
        {QStringLiteral("profile.reddit"), Glyph::overlappingBubbles},
        {QStringLiteral("profile.discord"), Glyph::controller},
        {QStringLiteral("profile.about"), Glyph::info},
        {QStringLiteral("profile.share"), Glyph::share},
        {QStringLiteral("profile.copy"), Glyph::twoDocuments},
        {QStringLiteral("profile.website"), Glyph::globe},
        {QStringLiteral("profile.privacy"), Glyph::padlock},
        {QStringLiteral("profile.terms"), Glyph::documentText},
        {QStringLiteral("profile.support"), Glyph::questionCircle},
        {QStringLiteral("profile.tarvell"), Glyph::checkSquare},
        {QStringLiteral("profile.pellory"), Glyph::richText},
        {QStringLiteral("file.image"), Glyph::photoCard},
        {QStringLiteral("file.pdf"), Glyph::documentText},
        {QStringLiteral("file.video"), Glyph::playRectangle},
        {QStringLiteral("file.audio"), Glyph::musicNotes},
        {QStringLiteral("file.text"), Glyph::leftLines},
        {QStringLiteral("file.zip"), Glyph::archive},
        {QStringLiteral("file.zipImage"), Glyph::archive},
        {QStringLiteral("file.failed"), Glyph::warning},
        {QStringLiteral("transfer.upload"), Glyph::arrowUpCircle},
        {QStringLiteral("transfer.download"), Glyph::arrowDownCircle},
    };
    return table;
}

// Lists only the ids that are not blue; familyOf() supplies blue for the rest. So file.zip is blue
// although file.zipImage is pink, and a new icon needs an entry here only for another colour.
const QHash<QString, IconCatalog::Family>& families() {
    using F = IconCatalog::Family;
    static const QHash<QString, F> table{
        {QStringLiteral("file.image"), F::pink},
        {QStringLiteral("file.zipImage"), F::pink},
        {QStringLiteral("profile.autoImportPhotos"), F::pink},
        {QStringLiteral("avatar.camera"), F::pink},
        {QStringLiteral("file.video"), F::purple},
        {QStringLiteral("profile.autoImportVideos"), F::purple},
        {QStringLiteral("profile.pellory"), F::purple},
        {QStringLiteral("file.audio"), F::orange},
        {QStringLiteral("profile.reddit"), F::orange},
        {QStringLiteral("profile.support"), F::orange},
        {QStringLiteral("file.failed"), F::red},
        {QStringLiteral("profile.history"), F::gray},
        {QStringLiteral("profile.terms"), F::gray},
        {QStringLiteral("file.pdf"), F::gray},
        {QStringLiteral("file.text"), F::gray},
        {QStringLiteral("profile.receiveConfirmation"), F::green},
        {QStringLiteral("profile.privacy"), F::green},
        {QStringLiteral("profile.whatsapp"), F::green},
        {QStringLiteral("profile.tarvell"), F::green},
        {QStringLiteral("transfer.download"), F::green},
        {QStringLiteral("avatar.lightning"), F::yellow},
        {QStringLiteral("avatar.cloud"), F::cyan},
        {QStringLiteral("avatar.router"), F::teal},
        {QStringLiteral("profile.discord"), F::indigo},
    };
    return table;
}

// Zero has to become an empty string, as fromUcs4 would otherwise return a string holding one NUL
// character and QML could not test for a missing glyph by emptiness.
QString glyphText(char32_t glyph) {
    return glyph == 0 ? QString() : QString::fromUcs4(&glyph, 1);
}

// A picture packaged with the program, as a source; "" when the id has none or it is not packaged.
QString packagedImage(const QString& name) {
    const QString path = AppAssets::imagePath(name);
    // The empty path is ruled out first, because ":/" alone names the resource root. QFile knows
    // resources by the ":/" prefix, whereas a QML source needs the "qrc:/" form returned below.
    if (path.isEmpty() || !QFile::exists(QStringLiteral(":/") + path)) {
        return {};
    }
    return QStringLiteral("qrc:/") + path;
}

// Gives "#aarrggbb", which QML accepts as a colour: 0x33FF9500 becomes "#33ff9500". Going through
// fromRgba matters for the tile borders, which would turn opaque without their alpha.
QString argbName(std::uint32_t argb) {
    return QColor::fromRgba(argb).name(QColor::HexArgb);
}

} // namespace

// The fallback also covers names that are in neither table, so a caller can't tell an unknown name
// from a blue one here.
IconCatalog::Family IconCatalog::familyOf(const QString& name) {
    return families().value(AppAssets::normalize(name), Family::blue);
}

// The id file.audio, for example, yields glyph 0xE030 with the orange colours 0xFFFF9500,
// 0xFFFFF4E1 and 0x33FF9500. An id without a glyph still gets full colours, so its tile can be
// drawn.
IconCatalog::IconSpec IconCatalog::forAsset(const QString& name) {
    const QString id = AppAssets::normalize(name);
    // familyOf() normalises once more, so this relies on a normalised id passing through normalize
    // unchanged.
    const FamilyColors colors = colorsOf(familyOf(id));
    return {glyphs().value(id, 0), colors.glyph, colors.tile, colors.border};
}

// The order is that of a hash and may differ between runs; sort the list before showing or
// comparing it.
QStringList IconCatalog::names() {
    return glyphs().keys();
}

// The gradient runs from its lightest to its darkest stop, and the last value is the dot's colour.
// Unlike forAsset() this never returns glyph 0.
IconCatalog::AvatarSpec IconCatalog::avatarFor(const QString& id) {
    const QString asset = AppAssets::normalize(id);
    if (asset == QLatin1String("avatar.lightning")) return {Glyph::bolt, {0xFFFFE58F, 0xFFFFB300, 0xFFFF7A00}, 0xFFFFF4CC};
    if (asset == QLatin1String("avatar.cloud")) return {Glyph::cloud, {0xFF8FE9FF, 0xFF28B9E8, 0xFF007AFF}, 0xFFDDF8FF};
    if (asset == QLatin1String("avatar.router")) return {Glyph::antenna, {0xFF8EF2E9, 0xFF30B0A8, 0xFF0B7C86}, 0xFFE0FFFB};
    if (asset == QLatin1String("avatar.camera")) return {Glyph::camera, {0xFFFF9EB3, 0xFFFF2D55, 0xFFC31B3A}, 0xFFFFE5EB};
    if (asset == QLatin1String("avatar.server")) return {Glyph::tray, {0xFFC8CBD3, 0xFF8E8E93, 0xFF5A5B63}, 0xFFF2F2F7};
    if (asset == QLatin1String("symbol.phoneDevice")) return {Glyph::phone, {0xFFB7D7FF, 0xFF5FA8FF, 0xFF007AFF}, 0xFFEAF3FF};
    // Serves avatar.desktop and symbol.computerDevice, which have no branch above, as well as any
    // unknown id.
    return {Glyph::desktop, {0xFF9FD0FF, 0xFF4C9DFF, 0xFF276EF1}, 0xFFE4F1FF};
}

QString IconCatalog::avatarId(const QString& asset, const QString& platform) {
    // No platform is an unknown peer; a platform this build does not know is some desktop.
    std::optional<DevicePlatform> known;
    if (!platform.isEmpty()) {
        // The empty name must stay out of this line, or an unknown peer could end up with the
        // Windows fallback instead of reaching AvatarAssets without a platform.
        known = devicePlatformFromName(platform).value_or(DevicePlatform::windows);
    }
    return AvatarAssets::normalize(asset, known);
}

// The map's keys are the contract with QML. A missing glyph or picture arrives as an empty string
// rather than an absent key, so a view can test both the same way.
QVariantMap IconCatalog::icon(const QString& name) const {
    const IconSpec look = forAsset(name);
    return {{QStringLiteral("glyph"), glyphText(look.glyph)},
            {QStringLiteral("color"), argbName(look.color)},
            {QStringLiteral("tileBackground"), argbName(look.tileBackground)},
            {QStringLiteral("tileBorder"), argbName(look.tileBorder)},
            {QStringLiteral("neutral"), familyOf(name) == Family::gray},
            {QStringLiteral("image"), packagedImage(name)}};
}

// The stored asset goes through avatarId() first, so avatarFor() gets an id that already takes the
// platform into account.
QVariantMap IconCatalog::avatar(const QString& asset, const QString& platform) const {
    const AvatarSpec look = avatarFor(avatarId(asset, platform));
    return {{QStringLiteral("glyph"), glyphText(look.glyph)},
            {QStringLiteral("gradient0"), argbName(look.gradient[0])},
            {QStringLiteral("gradient1"), argbName(look.gradient[1])},
            {QStringLiteral("gradient2"), argbName(look.gradient[2])},
            {QStringLiteral("dot"), argbName(look.dot)}};
}
