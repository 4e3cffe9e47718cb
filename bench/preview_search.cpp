// Previews of image messages whose files are missing, over full receive folders: the time to
// resolve them all (each searches the folders by name and size, from one cached listing per
// folder), beside one plain walk of the same folders (the reference).
//
//   bench_preview_search [files=50000] [messages=200] [folder=a new temporary folder]
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "state/files/local_file_locator.h"
#include "state/files/readable_file_resolver.h"

namespace {

constexpr int kSubfolders = 100; // the receive folder's files spread over this many folders

void fill(const QString& folder, int files, int messages) {
    for (int i = 0; i < files; ++i) {
        const QString sub = QStringLiteral("%1/d%2").arg(folder).arg(i % kSubfolders);
        if (i < kSubfolders)
            QDir().mkpath(sub);
        // The first `messages` files are the missing pictures, moved and renamed with a counter.
        const QString name =
            i < messages ? QStringLiteral("photo-%1 (2).jpg").arg(i) : QStringLiteral("other-%1.jpg").arg(i);
        QFile file(sub + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(16 + i % 7, 'p'));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args[1].toInt() : 50000;
    const int messageCount = args.size() > 2 ? args[2].toInt() : 200;
    QTemporaryDir temporary;
    const QString root = args.size() > 3 ? args[3] : temporary.path();
    const QString receive = root + QStringLiteral("/receive");
    if (!QDir(receive).exists())
        fill(receive, files, messageCount);

    ReadableFileResolver resolver(
        {.messages = nullptr, .managed = nullptr, .previews = nullptr, .searchFolders = [&](TransferKind) {
             return LocalFileLocator::SearchFolders{
                 .receiveForKind = receive, .imageImport = QString(), .videoImport = QString(), .documents = QString()};
         }});

    QElapsedTimer reference;
    reference.start();
    qint64 walked = 0;
    QDirIterator it(receive, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++walked;
    }
    const qint64 referenceMs = reference.elapsed();

    QElapsedTimer total;
    total.start();
    int found = 0;
    qint64 firstMs = 0;
    for (int i = 0; i < messageCount; ++i) {
        TransferMessage m;
        m.id = QStringLiteral("m%1").arg(i);
        m.kind = TransferKind::image;
        m.fileName = QStringLiteral("photo-%1.jpg").arg(i);
        m.bytes = 16 + i % 7;
        m.localPath = QStringLiteral("/gone/photo-%1.jpg").arg(i);
        if (QCoro::waitFor(resolver.resolveReadableLocalPath(m, false, -1)))
            ++found;
        if (i == 0)
            firstMs = total.elapsed();
    }
    const qint64 totalMs = total.elapsed();

    std::printf("preview search: %d missing images over %d files\n", messageCount, files);
    std::printf("  resolve all          %6lld ms (%d found, %.2f ms each, %d folder walks)\n",
                static_cast<long long>(totalMs), found, messageCount ? double(totalMs) / messageCount : 0.0,
                resolver.index().walks());
    std::printf("  the first (walks)    %6lld ms; each later one %.2f ms\n", static_cast<long long>(firstMs),
                messageCount > 1 ? double(totalMs - firstMs) / (messageCount - 1) : 0.0);
    std::printf("  reference: one plain walk %6lld ms (%lld files)\n", static_cast<long long>(referenceMs),
                static_cast<long long>(walked));
    return 0;
}
