// Cleaning of upload names: any decoded "X-Filename" gives a name that is clean, stable under a
// second cleaning and, with the id before it, a file name of at most 255 bytes.
#include <cstdint>

#include "fuzz_check.h"
#include "services/web_transfer/web_transfer_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray header(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto decoded = WebTransferNames::decodeUriComponent(header);
    if (!decoded)
        return 0;
    const QString name = WebTransferNames::cleanUploadName(*decoded);
    FUZZ_CHECK(!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."));
    FUZZ_CHECK(name == name.trimmed());
    FUZZ_CHECK(WebTransferNames::cleanUploadName(name) == name);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name.at(i).unicode();
        FUZZ_CHECK(u >= 0x20 && !(u >= 0x7F && u <= 0x9F) && u != '/' && u != '\\' && u != ':');
        FUZZ_CHECK(!(u >= 0x202A && u <= 0x202E) && !(u >= 0x2066 && u <= 0x2069) && u != 0x200E && u != 0x200F &&
                   u != 0x061C);
    }
    // Valid UTF-16 throughout: the file system gets what the name shows.
    FUZZ_CHECK(QString::fromUtf8(name.toUtf8()) == name);
    const QString stored = WebTransferNames::storedUploadFileName(QStringLiteral("lz5k2a9x3b1c"), name);
    FUZZ_CHECK(stored.toUtf8().size() <= 255);
    FUZZ_CHECK(QString::fromUtf8(stored.toUtf8()) == stored);
    // The header the page writes for this name reads back as the same name.
    FUZZ_CHECK(WebTransferNames::decodeUriComponent(WebTransferNames::encodeUriComponent(name)) == name);
    return 0;
}
