#pragma once

#include <QString>

// Short fingerprint of an avatar picture's base64 text, so peers can tell whether a picture
// changed without sending it: 32-bit FNV-1a over the trimmed text's UTF-16 code units, written
// as 8 lower-case hexadecimal digits. Empty or blank text gives "".
QString avatarImageHash(const QString& imageBase64);
