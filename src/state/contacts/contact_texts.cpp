#include "state/contacts/contact_texts.h"

#include <array>

#include "theme/avatar_assets.h"

namespace {

struct BuiltInText {
    const char* key;
    const char16_t* english;
    const char16_t* chinese;
};

constexpr std::array<BuiltInText, 12> kTexts{{
    {"defaultUserName", u"Parlio User", u"Parlio 用户"},
    {"history", u"History", u"历史记录"},
    {"noMessages", u"No messages", u"暂无消息"},
    {"textMessage", u"Text message", u"文字消息"},
    {"clipboard", u"Clipboard", u"剪贴板"},
    {"kindText", u"Text", u"文字"},
    {"kindImage", u"Image", u"图片"},
    {"kindVideo", u"Video", u"视频"},
    {"kindAudio", u"Audio", u"音频"},
    {"kindFile", u"File", u"文件"},
    {"kindClipboard", u"Clipboard", u"剪贴板"},
    {"kindFolderZip", u"Folder archive", u"文件夹压缩包"},
}};

} // namespace

ContactTexts ContactTexts::withFallbacks(ContactTexts given) {
    if (!given.lookup) {
        given.lookup = &ContactTexts::builtInText;
    }
    if (!given.normalizeAvatar) {
        given.normalizeAvatar = &AvatarAssets::normalize;
    }
    if (!given.fallbackAvatar) {
        given.fallbackAvatar = &AvatarAssets::fallbackForPlatform;
    }
    return given;
}

QString ContactTexts::builtInText(const QString& languageCode, const QString& key) {
    for (const BuiltInText& text : kTexts) {
        if (key == QLatin1String(text.key)) {
            return QString::fromUtf16(languageCode == QLatin1String("zh-Hans") ? text.chinese : text.english);
        }
    }
    return key;
}
