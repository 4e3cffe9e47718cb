/*
 * Copies the session's state from the source into the fields the view reads, and runs the
 * session's operations as coroutines. `refresh` makes that copy, and it requests a new QR picture
 * when the address has changed. Starting, stopping and saving raise a flag before they wait and
 * lower it afterwards, announcing both, so the view can follow them. A coroutine that uses the
 * model after a wait first takes a token from `m_alive` and tests it on return, because the model
 * may be gone by then.
 */
#include "app/web_transfer/web_transfer_screen_model.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <exception>

#include "app/localization/app_texts.h"
#include "app/views/toast_host.h"
#include "app/web_transfer/web_transfer_screen_source.h"
#include "services/host_channels/qr_code_service.h"
#include "app/shared_format.h"

namespace {
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;
// Name of the saved picture when the session has no code.
const QString kMissingCode = QStringLiteral("session");
// Between the label and the path of a revealed upload.
const QString kFullWidthColon = QString::fromUtf8("\xEF\xBC\x9A");
} // namespace

WebTransferScreenModel::WebTransferScreenModel(WebTransferScreenSource& source, const QrCodeService& qr,
                                               ToastHost& toasts, const AppTexts& texts, QObject* parent)
    : QObject(parent), m_source(&source), m_qr(qr), m_toasts(toasts), m_texts(texts) {
    refresh();
}

WebTransferScreenModel::~WebTransferScreenModel() = default;

void WebTransferScreenModel::setSource(WebTransferScreenSource& source) {
    m_source = &source;
    refresh();
}

bool WebTransferScreenModel::authorized() const {
    return m_active && m_phase == static_cast<int>(WebTransferSessionPhase::authorized);
}

QString WebTransferScreenModel::qrSource() const {
    if (m_qrPicture.isEmpty()) {
        return {};
    }
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_qrPicture.toBase64());
}

// 1536 bytes are 1536 / 1024 = 1.5 KB, and 1,048,576 bytes are the first size counted in MB. A
// negative size counts as 0.
QString WebTransferScreenModel::fileSizeText(qint64 bytes) {
    if (bytes < kMiB) {
        return SharedFormat::oneDecimal(static_cast<double>(std::max<qint64>(bytes, 0)) / kKiB) + QStringLiteral(" KB");
    }
    return SharedFormat::oneDecimal(static_cast<double>(bytes) / kMiB) + QStringLiteral(" MB");
}

// Reads the module size from the dark run at the start of the top row. For a code 210 pixels wide
// with a run of 70, a module is 70 / 7 = 10 pixels, the margin is 4 * 10 = 40, and the result is
// 290 pixels wide.
QByteArray WebTransferScreenModel::withQuietZone(const QByteArray& png) {
    const QImage code = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    if (code.isNull() || code.width() != code.height()) {
        return png;
    }
    // The top-left finder pattern starts at the first pixel and is seven modules wide.
    int run = 0;
    while (run < code.width() && qGray(code.pixel(run, 0)) < 128) {
        ++run;
    }
    // A run of 0 means the first pixel is light, as in a picture that already has a margin. The
    // other two tests refuse a run that is not seven whole modules and a width that is not a whole
    // number of modules.
    if (run == 0 || run % kFinderModules != 0 || code.width() % (run / kFinderModules) != 0) {
        return png;
    }
    const int margin = kQuietZoneModules * (run / kFinderModules);
    QImage padded(code.width() + 2 * margin, code.height() + 2 * margin, QImage::Format_RGB32);
    padded.fill(Qt::white);
    // The temporary painter ends with this statement, so the drawing is complete before the
    // picture is saved.
    QPainter(&padded).drawImage(margin, margin, code);
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly) || !padded.save(&buffer, "PNG")) {
        return png;
    }
    return out;
}

void WebTransferScreenModel::refresh() {
    m_active = m_source->webTransferActive();
    m_phase = static_cast<int>(m_source->webTransferPhase());
    // Without an active session the address becomes empty, which makes the branch below drop the
    // QR picture.
    m_url = m_active ? m_source->webTransferUrl().value_or(QString()) : QString();
    m_shortCode = m_active ? m_source->webTransferShortCode().value_or(QString()) : QString();
    m_shared.clear();
    for (const WebTransferSharedFile& file : m_source->webTransferSharedFiles()) {
        m_shared.append(
            QVariantMap{{QStringLiteral("name"), file.name}, {QStringLiteral("size"), fileSizeText(file.bytes)}});
    }
    // Kept beside the rows in the same order, since a row's index from the view is looked up in
    // this list.
    m_receivedFiles = m_source->webTransferReceivedFiles();
    m_received.clear();
    for (const WebTransferReceivedFile& file : m_receivedFiles) {
        m_received.append(QVariantMap{{QStringLiteral("name"), file.name},
                                      {QStringLiteral("size"), fileSizeText(file.bytes)},
                                      {QStringLiteral("path"), file.path}});
    }
    // An unchanged address keeps its picture or its pending request, so repeated refreshes cost
    // nothing more. After the reset here, even the same address counts as new and is requested
    // again.
    if (m_url.isEmpty()) {
        m_qrAddress.reset();
        m_qrPending = false;
        m_qrPicture.clear();
    } else if (m_qrAddress != m_url) {
        // These fields are set before the call because a QCoro task runs at once up to its first
        // real wait, and `requestQr` compares its answer with `m_qrAddress` and clears
        // `m_qrPending`.
        m_qrAddress = m_url;
        m_qrPicture.clear();
        m_qrPending = true;
        requestQr(m_url);
    }
    emit changed();
}

// Takes the address by value: the coroutine needs its own copy, as `m_url` may change during the
// wait.
QCoro::Task<void> WebTransferScreenModel::requestQr(QString address) {
    const auto alive = m_alive.token();
    auto request = m_qr.generatePng(address);
    const std::optional<QByteArray> png = co_await request;
    // An answer for an address no longer shown is dropped.
    if (!alive || m_qrAddress != address) {
        co_return;
    }
    m_qrPending = false;
    // A failed request leaves the picture empty, which also keeps `canSaveQr` false.
    m_qrPicture = png ? withQuietZone(*png) : QByteArray();
    emit changed();
}

void WebTransferScreenModel::start() {
    if (m_starting || m_active) {
        return;
    }
    // The returned task is dropped, but QCoro lets the coroutine run on to its end.
    startAsync();
}

QCoro::Task<void> WebTransferScreenModel::startAsync() {
    const auto alive = m_alive.token();
    // Set before the wait, so a second `start` in the meantime returns early.
    m_starting = true;
    emit changed();
    bool started = false;
    try {
        auto task = m_source->startWebTransferSession();
        started = co_await task;
    } catch (const std::exception&) {
        // An application-data folder that cannot be made: a failed start, not a stuck button.
        started = false;
    }
    if (!alive) {
        co_return;
    }
    m_starting = false;
    if (!started) {
        toast(QStringLiteral("webTransferStartFailed"));
    }
    // Takes over the state the source now reports, and its signal also announces the lowered flag.
    refresh();
}

void WebTransferScreenModel::stop() {
    if (m_stopping) {
        return;
    }
    stopAsync();
}

QCoro::Task<void> WebTransferScreenModel::stopAsync() {
    const auto alive = m_alive.token();
    m_stopping = true;
    emit changed();
    auto task = m_source->stopWebTransferSession();
    co_await task;
    if (!alive) {
        co_return;
    }
    m_stopping = false;
    refresh();
}

void WebTransferScreenModel::pickFiles() {
    if (!authorized()) {
        return;
    }
    // The model is passed as a parameter, not captured: parameters live in the coroutine's frame,
    // while captures would die with the temporary lambda at its first suspension. Nothing of the
    // model is used after the wait, so no token is needed.
    [](WebTransferScreenModel* self) -> QCoro::Task<void> {
        auto task = self->m_source->pickWebTransferSharedFiles();
        co_await task;
    }(this);
}

void WebTransferScreenModel::saveQr() {
    if (!canSaveQr()) {
        return;
    }
    saveQrAsync();
}

QCoro::Task<void> WebTransferScreenModel::saveQrAsync() {
    // Tested here as well, since this coroutine is public and can be called without `saveQr`.
    if (m_qrPicture.isEmpty()) {
        co_return;
    }
    const auto alive = m_alive.token();
    // Read before the wait; without a token the file is named "Parlio-web-session.png".
    const QString code = m_source->webTransferToken().value_or(kMissingCode);
    m_saving = true;
    emit changed();
    auto task = m_qr.savePng(m_qrPicture, QStringLiteral("Parlio-web-") + code + QStringLiteral(".png"));
    const std::optional<QString> path = co_await task;
    if (!alive) {
        co_return;
    }
    m_saving = false;
    toast(path ? QStringLiteral("webTransferQrCodeSaved") : QStringLiteral("webTransferQrCodeSaveFailed"));
    emit changed();
}

void WebTransferScreenModel::copyUrl() {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(m_url);
    }
    toast(QStringLiteral("webTransferAddressCopied"));
}

// Returns a copy, so a refresh that replaces the list during a wait does not affect the file being
// opened or revealed. An index outside the current list gives nothing, and the callers then end
// silently.
std::optional<WebTransferReceivedFile> WebTransferScreenModel::receivedAt(int index) const {
    if (index < 0 || index >= m_receivedFiles.size()) {
        return std::nullopt;
    }
    return m_receivedFiles.at(index);
}

void WebTransferScreenModel::openReceived(int index) {
    openReceivedAsync(index);
}

QCoro::Task<void> WebTransferScreenModel::openReceivedAsync(int index) {
    const std::optional<WebTransferReceivedFile> file = receivedAt(index);
    if (!file) {
        co_return;
    }
    const auto alive = m_alive.token();
    auto task = m_source->openWebTransferReceivedFile(*file);
    const bool opened = co_await task;
    // The token is tested first, because `toast` uses members of the model.
    if (alive && !opened) {
        toast(QStringLiteral("cannotOpenFile"));
    }
}

void WebTransferScreenModel::revealReceived(int index) {
    revealReceivedAsync(index);
}

QCoro::Task<void> WebTransferScreenModel::revealReceivedAsync(int index) {
    const std::optional<WebTransferReceivedFile> file = receivedAt(index);
    if (!file) {
        co_return;
    }
    const auto alive = m_alive.token();
    auto task = m_source->revealWebTransferReceivedFile(*file);
    const bool shown = co_await task;
    if (!alive) {
        co_return;
    }
    if (!shown) {
        toast(QStringLiteral("cannotOpenFile"));
        co_return;
    }
    const QString place = file->path.isEmpty() ? m_texts.t(QStringLiteral("cannotOpenFile")) : file->path;
    m_toasts.show(m_texts.t(QStringLiteral("viewLocation")) + kFullWidthColon + place);
}

void WebTransferScreenModel::toast(const QString& key) {
    m_toasts.show(m_texts.t(key));
}
