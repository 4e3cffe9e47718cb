/*
 * Keeps a long text in a new owner-only UTF-8 file and hands back the message changed to name that
 * file. Both keepApart overloads pick a name on the calling thread, write through writeTextFile on
 * the store's single-thread pool, and set textFile only once the bytes are on disk. The names
 * given out collect in m_made, which sweep checks together with the caller's set before it deletes
 * strays. Listing and deleting run on that same pool, so they never overlap a write of this store.
 */
#include "state/history/long_text_store.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringEncoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorofuture.h>

#include "state/identity/app_data_folder.h"
#include "utils/clock.h"
#include "utils/json_file.h"

namespace {

constexpr qsizetype kEncodeBlockChars = qsizetype{1} << 20; // UTF-16 units encoded and written at a time
constexpr qsizetype kWriteBlockBytes = qsizetype{1} << 20;  // UTF-8 bytes handed to the file at a time
// An idle pool thread ends after 5 seconds; the next write or sweep starts a new one.
constexpr int kWriterExpiryMs = 5000;

// The rename of a new file reaches the disk only with its folder.
bool syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// A text as UTF-8 in `path`, owner-only, written whole and synced before it takes the name: `write`
// writes it in blocks and gives the bytes written, or none. The bytes written, or none (nothing is
// left then).
template <typename Write>
std::optional<std::int64_t> writeTextFile(const QString& folder, const QString& path, const Write& write) {
    if (!AppDataFolder::ensure(folder)) {
        return std::nullopt;
    }
    QSaveFile file(path);
    // The mode is narrowed while the file is still empty, so no part of the text ever sits in a
    // file others may read.
    if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> written = write(file);
    // This tests for a missing count, not for zero: an empty text gives 0 and its empty file is
    // still committed.
    if (!written) {
        file.cancelWriting();
        return std::nullopt;
    }
    // The order matters: flush moves Qt's buffer to the system, fsync puts it on disk, commit
    // renames, and the folder sync makes the rename last. If only the last step fails, the file
    // already has its final name, hence the remove.
    if (!file.flush() || ::fsync(file.handle()) != 0 || !file.commit() || !syncFolder(folder)) {
        file.cancelWriting();
        QFile::remove(path);
        return std::nullopt;
    }
    return written;
}

std::optional<std::int64_t> writeText(const QString& folder, const QString& path, const QString& text) {
    return writeTextFile(folder, path, [&text](QSaveFile& file) -> std::optional<std::int64_t> {
        QStringEncoder encoder(QStringEncoder::Utf8);
        std::int64_t written = 0;
        for (qsizetype at = 0; at < text.size();) {
            qsizetype end = std::min(text.size(), at + kEncodeBlockChars);
            // A block that would end on the first half of a surrogate pair stops one unit earlier.
            // With a pair at units 1048575 and 1048576, the first block ends at 1048575 and the
            // next one starts with the whole pair.
            if (end < text.size() && text.at(end - 1).isHighSurrogate()) {
                --end;
            }
            const QByteArray block = encoder.encode(QStringView(text).mid(at, end - at));
            if (file.write(block) != block.size()) {
                return std::nullopt;
            }
            written += block.size();
            at = end;
        }
        return written;
    });
}

std::optional<std::int64_t> writeText(const QString& folder, const QString& path, QByteArrayView utf8) {
    return writeTextFile(folder, path, [utf8](QSaveFile& file) -> std::optional<std::int64_t> {
        for (qsizetype at = 0; at < utf8.size(); at += kWriteBlockBytes) {
            const QByteArrayView block = utf8.sliced(at, std::min(kWriteBlockBytes, utf8.size() - at));
            if (file.write(block.data(), block.size()) != block.size()) {
                return std::nullopt;
            }
        }
        return utf8.size();
    });
}

// The name a temporary of QSaveFile stands for ("t….txt.XXXXXX" is a write of "t….txt").
QString ownerName(const QString& listed) {
    // Cuts right after the first ".txt": "t1-a.txt.Qw12Er" gives "t1-a.txt", and a name without
    // ".txt" comes back unchanged.
    const qsizetype end = listed.indexOf(QLatin1String(".txt"));
    return end < 0 ? listed : listed.left(end + 4);
}

} // namespace

LongTextStore::LongTextStore(QString dataFolder) : m_dataFolder(std::move(dataFolder)) {
    m_pool = std::make_unique<QThreadPool>();
    m_pool->setMaxThreadCount(1); // one long text in a file at a time: the link's workers stay free
    m_pool->setExpiryTimeout(kWriterExpiryMs);
}

// The pool ends its running write before it goes.
LongTextStore::~LongTextStore() = default;

QString LongTextStore::folder() const {
    return QDir(m_dataFolder).filePath(QLatin1String(kFolderName));
}

std::optional<QString> LongTextStore::pathOf(const TransferMessage& message) const {
    // A name that isOwnName refuses gives no path, so discard deletes nothing for it.
    if (!message.textFile || !KeptTextFile::isOwnName(message.textFile->name)) {
        return std::nullopt;
    }
    return QDir(folder()).filePath(message.textFile->name);
}

bool LongTextStore::keepsApart(const TransferMessage& message) {
    return isTextKind(message.kind) && !message.textFile && message.text && message.text->size() > kKeptApartChars;
}

QString LongTextStore::startOf(const QString& text, qsizetype chars) {
    if (text.size() <= chars) {
        return text;
    }
    // With 4096 asked for and a high surrogate at unit 4095, the start is 4095 units long.
    return text.left(chars > 0 && text.at(chars - 1).isHighSurrogate() ? chars - 1 : chars);
}

std::int64_t LongTextStore::keptBytesAtLeast(const TransferMessage& message) {
    return keptBytesAtLeast(message.text ? message.text->size() : 0);
}

std::int64_t LongTextStore::keptBytesAtLeast(qsizetype chars) {
    // One byte per unit for the file plus two per unit for the start that stays in the message:
    // 20000 units give 20000 + 4096 * 2 = 28192.
    return static_cast<std::int64_t>(chars) + static_cast<std::int64_t>(std::min(chars, kStartChars)) * 2;
}

QString LongTextStore::newName() {
    const QString name = QStringLiteral("t%1-%2.txt")
                             .arg(QString::number(Clock::system().wallMicros(), 36),
                                  QString::number(QRandomGenerator::system()->generate64(), 36));
    // Entered before the write is queued, so a sweep that lists the file, finished or still
    // temporary, already finds its name here.
    m_made.insert(name);
    return name;
}

QCoro::Task<std::optional<TransferMessage>> LongTextStore::keepApart(TransferMessage message, Utf8Text whole) {
    // Length is not tested here, unlike in the overload that takes only the message: whoever
    // passes `whole` has decided that it is kept apart.
    if (!isTextKind(message.kind) || message.textFile) {
        co_return std::nullopt;
    }
    const QString name = newName();
    const QString path = QDir(folder()).filePath(name);
    QFuture<std::optional<std::int64_t>> writing =
        QtConcurrent::run(m_pool.get(), [folder = folder(), path, bytes = std::move(whole.bytes)]() mutable {
            // Freed here, as soon as it is written: the task itself goes later.
            const QByteArray text = std::move(bytes);
            return writeText(folder, path, QByteArrayView(text));
        });
    const std::optional<std::int64_t> bytes = co_await writing;
    if (!bytes) {
        co_return std::nullopt;
    }
    message.textFile = KeptTextFile{name, *bytes};
    co_return message;
}

QCoro::Task<std::optional<TransferMessage>> LongTextStore::keepApart(TransferMessage message) {
    if (!keepsApart(message)) {
        co_return std::nullopt;
    }
    const QString name = newName();
    const QString path = QDir(folder()).filePath(name);
    QFuture<std::optional<std::int64_t>> writing =
        QtConcurrent::run(m_pool.get(), [folder = folder(), path, text = *message.text]() {
            return writeText(folder, path, text);
        });
    const std::optional<std::int64_t> bytes = co_await writing;
    if (!bytes) {
        co_return std::nullopt;
    }
    // Cut only after the write succeeded; on failure the caller gets none and its own message
    // still has the whole text.
    message.text = startOf(*message.text, kStartChars);
    message.textFile = KeptTextFile{name, *bytes};
    co_return message;
}

void LongTextStore::discard(const TransferMessage& kept) const {
    if (const auto path = pathOf(kept)) {
        QFile::remove(*path);
    }
}

std::optional<QString> LongTextStore::readFile(const QString& path) {
    QFile file(path);
    // Size is checked before anything is read, so an oversized file costs no memory; exactly 96
    // MiB is still accepted.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this check a partial text would pass
    // for the whole.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return fromUtf8Text(bytes);
}

QCoro::Task<int> LongTextStore::sweep(QSet<QString> named) {
    const auto alive = m_alive.token();
    const QString folder = this->folder();
    QFuture<QStringList> listing = QtConcurrent::run(m_pool.get(), [folder]() {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    });
    const QStringList listed = co_await listing;
    if (!alive) {
        co_return 0;
    }
    // Decided here, on the loop: a name this run made since the listing is in m_made by now.
    QStringList stray;
    for (const QString& name : listed) {
        const QString owner = ownerName(name);
        // Matching by owner also spares the temporary of a write whose final name is still wanted.
        if (!named.contains(owner) && !m_made.contains(owner)) {
            stray.append(QDir(folder).filePath(name));
        }
    }
    QFuture<int> removing = QtConcurrent::run(m_pool.get(), [stray]() {
        int removed = 0;
        for (const QString& path : stray) {
            removed += QFile::remove(path) ? 1 : 0;
        }
        return removed;
    });
    const int removed = co_await removing;
    // The store may be gone by now; the count is still returned, but the member is left alone.
    if (alive) {
        m_lastSweep = removed;
    }
    co_return removed;
}
