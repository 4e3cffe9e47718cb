#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "models/file_transfer_event.h"
#include "utils/base64_codec.h"

// The bytes of a received "fileChunk": those the link decoded while the line arrived, else its
// base64 text decoded into `scratch`. Nothing when the text is not valid base64.
inline std::optional<QByteArrayView> chunkPayloadBytes(const FileTransferEvent& event, QByteArray& scratch) {
    if (event.payload) {
        return QByteArrayView(*event.payload);
    }
    if (event.payloadBase64 && Base64::decodeInto(scratch, *event.payloadBase64)) {
        return QByteArrayView(scratch);
    }
    return std::nullopt;
}
