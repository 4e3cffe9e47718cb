#include "state/history/message_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "utils/json_file.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kCopyBlockBytes = qsizetype{1} << 20; // blocks of a file copy or checksum
constexpr qint64 kTailBytes = 4096;                        // the end of a sealed journal read for its mark
constexpr qint64 kReadBlockBytes = qint64{1} << 20;        // a load reads the journal in blocks this large
// A line kept for its parse no longer than a few blocks' worth: a long text's line is let go.
constexpr size_t kKeptLineCapacity = size_t{4} << 20;

bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Owner only, appended to; a new file is created.
int openForAppend(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file cut short by a kill ends inside a line: that line was never written whole (so never
// answered) and goes, rather than being ended and read as a record later. The cut is looked for
// backwards from the end; a load has already cut what a kill left, so this finds the end at once.
bool dropTornTail(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    off_t end = info.st_size;
    char block[4096];
    while (end > 0) {
        const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
        const auto size = static_cast<size_t>(end - from);
        if (::pread(fd, block, size, from) != static_cast<ssize_t>(size)) {
            return false;
        }
        const void* newline = ::memrchr(block, '\n', size);
        if (newline != nullptr) {
            const off_t whole = from + (static_cast<const char*>(newline) - block) + 1;
            return whole == info.st_size || ::ftruncate(fd, whole) == 0;
        }
        end = from;
    }
    return info.st_size == 0 || ::ftruncate(fd, 0) == 0;
}

bool appendFile(int fd, const QString& source) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray block = in.read(kCopyBlockBytes);
        if (block.isEmpty() && in.error() != QFileDevice::NoError) {
            return false;
        }
        if (!writeAll(fd, block.constData(), block.size())) {
            return false;
        }
    }
    return true;
}

struct FoldMark {
    qint64 bytes = -1;
    quint32 crc = 0;
};

QByteArray markLine(qint64 bytes, quint32 crc) {
    Json mark = Json::object();
    mark["foldedInto"] = {{"bytes", bytes}, {"crc32", crc}};
    return dumpJsonBytes(mark) + '\n';
}

// The mark on the last whole line of a sealed journal; none when that line is a record.
std::optional<FoldMark> lastMark(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        return std::nullopt;
    }
    const qint64 from = std::max<qint64>(0, file.size() - kTailBytes);
    file.seek(from);
    QByteArray tail = file.readAll();
    if (!tail.endsWith('\n')) {
        return std::nullopt; // a torn line comes after any mark
    }
    tail.chop(1);
    const QByteArray line = tail.mid(tail.lastIndexOf('\n') + 1);
    const Json parsed = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    const auto folded = parsed.find("foldedInto");
    if (folded == parsed.end() || !folded->is_object()) {
        return std::nullopt;
    }
    const auto bytes = folded->find("bytes");
    const auto crc = folded->find("crc32");
    if (bytes == folded->end() || crc == folded->end() || !bytes->is_number_unsigned() ||
        !crc->is_number_unsigned()) {
        return std::nullopt;
    }
    return FoldMark{bytes->get<qint64>(), crc->get<quint32>()};
}

bool fileMatches(const QString& path, const FoldMark& mark) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != mark.bytes) {
        return false;
    }
    uLong crc = ::crc32_z(0L, nullptr, 0);
    while (!file.atEnd()) {
        const QByteArray block = file.read(kCopyBlockBytes);
        if (block.isEmpty()) {
            return false;
        }
        crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(block.constData()), static_cast<z_size_t>(block.size()));
    }
    return static_cast<quint32>(crc) == mark.crc;
}

void takeLine(const std::string& line, MessageJournal::Read& read, const MessageJournal::Replay& replay) {
    if (line.empty()) {
        return;
    }
    const Json parsed = Json::parse(line, nullptr, false);
    if (!parsed.is_object()) {
        ++read.unreadable;
        return;
    }
    if (const auto message = parsed.find("message"); message != parsed.end() && message->is_object()) {
        ++read.records;
        replay.message(*message);
    } else if (const auto receipts = parsed.find("receivedAt"); receipts != parsed.end() && receipts->is_object()) {
        ++read.records;
        replay.receipts(*receipts);
    } else if (!parsed.contains("foldedInto")) {
        ++read.unreadable;
    }
}

// Hands the records of one journal file over, in blocks: one line at a time is held, and a line
// longer than any record is passed over without being held. Counts what is no record. A torn
// last line (no "\n": its write was cut short) is cut off the file, so no later append can end it
// and make it a record.
void readFile(const QString& path, MessageJournal::Read& read, const MessageJournal::Replay& replay,
              qsizetype maxRecordBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    std::string line;
    bool oversized = false;
    qint64 offset = 0;    // of the block in the file
    qint64 wholeEnd = 0;  // the end of the last whole line
    for (;;) {
        const QByteArray block = file.read(kReadBlockBytes);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                return; // unread: nothing is cut
            }
            break;
        }
        read.any = true;
        const char* at = block.constData();
        const char* const end = at + block.size();
        while (at < end) {
            const auto* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
            const char* const stop = newline != nullptr ? newline : end;
            const auto length = static_cast<size_t>(stop - at);
            if (!oversized && line.size() + length > static_cast<size_t>(maxRecordBytes)) {
                oversized = true; // no record is this long: the rest of the line is only skipped
                line.clear();
            }
            if (!oversized) {
                line.append(at, length);
            }
            if (newline == nullptr) {
                break;
            }
            if (oversized) {
                ++read.unreadable;
            } else {
                takeLine(line, read, replay);
            }
            oversized = false;
            line.clear();
            if (line.capacity() > kKeptLineCapacity) {
                line.shrink_to_fit();
            }
            at = newline + 1;
            wholeEnd = offset + (at - block.constData());
        }
        offset += block.size();
    }
    if (wholeEnd < offset) {
        ++read.unreadable;
        file.close();
        if (!QFile::resize(path, wholeEnd)) {
            qWarning("the journal's torn last line could not be cut");
        }
    }
}

} // namespace

MessageJournal::MessageJournal(QString dataFolder) : m_dataFolder(std::move(dataFolder)) {}

MessageJournal::~MessageJournal() {
    close();
}

QString MessageJournal::livePath() const {
    return QDir(m_dataFolder).filePath(QLatin1String(kFileName));
}

QString MessageJournal::sealedPath() const {
    return QDir(m_dataFolder).filePath(QLatin1String(kSealedFileName));
}

bool MessageJournal::openLive() {
    if (m_fd >= 0) {
        return true;
    }
    QDir().mkpath(m_dataFolder);
    m_fd = openForAppend(livePath());
    if (m_fd >= 0 && !dropTornTail(m_fd)) {
        close();
    }
    return m_fd >= 0;
}

void MessageJournal::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QByteArray MessageJournal::recordLine(const TransferMessage& message) {
    Json record = Json::object();
    record["message"] = message.toJson();
    return dumpJsonBytes(record) + '\n';
}

QByteArray MessageJournal::receiptLine(const QString& conversationId, const QString& messageId, std::int64_t micros) {
    Json record = Json::object();
    record["receivedAt"][toStd(conversationId)][toStd(messageId)] = micros;
    return dumpJsonBytes(record) + '\n';
}

qsizetype MessageJournal::recordWeight(const TransferMessage& message) {
    const auto size = [](const std::optional<QString>& text) { return text ? text->size() : 0; };
    qsizetype weight = size(message.text) + size(message.payloadBase64);
    for (const TransferAttachment& attachment : message.attachments) {
        weight += size(attachment.payloadBase64);
    }
    return weight;
}

bool MessageJournal::append(const TransferMessage& message) {
    return appendLine(recordLine(message));
}

bool MessageJournal::appendLine(const QByteArray& line) {
    if (line.size() > kMaxRecordBytes || !openLive()) {
        return false;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        return false;
    }
    if (!writeAll(m_fd, line.constData(), line.size())) {
        // Never leave half a line for the next record to be glued to.
        if (::ftruncate(m_fd, info.st_size) != 0) {
            close();
        }
        return false;
    }
    m_liveBytes += line.size();
    return true;
}

bool MessageJournal::seal() {
    close();
    m_liveBytes = 0;
    const QString live = livePath();
    const QString sealed = sealedPath();
    if (!QFileInfo::exists(live)) {
        return QFileInfo::exists(sealed);
    }
    if (!QFileInfo::exists(sealed)) {
        return ::rename(QFile::encodeName(live).constData(), QFile::encodeName(sealed).constData()) == 0;
    }
    // An earlier fold did not reach the disk: its records stay sealed, these follow them.
    const int fd = openForAppend(sealed);
    if (fd < 0) {
        return true;
    }
    const bool moved = dropTornTail(fd) && appendFile(fd, live);
    ::close(fd);
    if (moved) {
        QFile::remove(live);
    }
    return true;
}

void MessageJournal::dropSealed() {
    QFile::remove(sealedPath());
}

bool MessageJournal::markFolded(const QString& sealedPath, const QByteArray& contents) {
    return markFolded(sealedPath, contents.size(), crc32Of(0, contents));
}

quint32 MessageJournal::crc32Of(quint32 crc, QByteArrayView bytes) {
    return static_cast<quint32>(
        ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

bool MessageJournal::markFolded(const QString& sealedPath, qint64 bytes, quint32 crc) {
    if (!QFileInfo::exists(sealedPath)) {
        return false;
    }
    const int fd = openForAppend(sealedPath);
    if (fd < 0) {
        return false;
    }
    const QByteArray line = markLine(bytes, crc);
    const bool ok = dropTornTail(fd) && writeAll(fd, line.constData(), line.size());
    ::close(fd);
    return ok;
}

MessageJournal::Read MessageJournal::readAll(const QString& dataFolder, const QString& messagesFile,
                                             const Replay& replay, qsizetype maxRecordBytes) {
    Read read;
    const QDir folder(dataFolder);
    const QString sealed = folder.filePath(QLatin1String(kSealedFileName));
    if (QFileInfo(sealed).isFile()) {
        const auto mark = lastMark(sealed);
        if (mark && fileMatches(messagesFile, *mark)) {
            read.sealedFolded = true;
            read.any = true;
        } else {
            readFile(sealed, read, replay, maxRecordBytes);
        }
    }
    const QString live = folder.filePath(QLatin1String(kFileName));
    if (QFileInfo(live).isFile()) {
        readFile(live, read, replay, maxRecordBytes);
    }
    return read;
}
