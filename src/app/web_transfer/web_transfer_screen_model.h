#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/web_transfer_received_file.h"
#include "utils/async_guard.h"

class AppTexts;
class QrCodeService;
class ToastHost;
class WebTransferScreenSource;

// The browser-transfer screen's logic: start and stop, the QR picture of the current address
// (one request per address; an answer for an older address is dropped), saving it, copying the
// address and the file rows. QML binds to its properties and calls its operations.
class WebTransferScreenModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebTransferScreenModel)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool authorized READ authorized NOTIFY changed)
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(QString shortCode READ shortCode NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(bool stopping READ stopping NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool qrPending READ qrPending NOTIFY changed)
    Q_PROPERTY(QString qrSource READ qrSource NOTIFY changed)
    Q_PROPERTY(bool canSaveQr READ canSaveQr NOTIFY changed)
    Q_PROPERTY(QVariantList sharedFiles READ sharedFiles NOTIFY changed)
    Q_PROPERTY(QVariantList receivedFiles READ receivedFiles NOTIFY changed)

public:
    // White margin drawn around the host's code, in modules: readers need it to find the code.
    static constexpr int kQuietZoneModules = 4;
    // Modules of the finder pattern's side, from which the module size is read.
    static constexpr int kFinderModules = 7;

    WebTransferScreenModel(WebTransferScreenSource& source, const QrCodeService& qr, ToastHost& toasts,
                           const AppTexts& texts, QObject* parent = nullptr);
    ~WebTransferScreenModel() override;

    bool active() const { return m_active; }
    bool authorized() const;
    QString url() const { return m_url; }
    QString shortCode() const { return m_shortCode; }
    bool starting() const { return m_starting; }
    bool stopping() const { return m_stopping; }
    bool saving() const { return m_saving; }
    bool qrPending() const { return m_qrPending; }
    QString qrSource() const;
    bool canSaveQr() const { return !m_qrPicture.isEmpty() && !m_saving; }
    QVariantList sharedFiles() const { return m_shared; }
    QVariantList receivedFiles() const { return m_received; }
    // The picture shown and saved: the host's code with its quiet zone.
    const QByteArray& qrPicture() const { return m_qrPicture; }

    // Another session source (the state's glue, or a test's); the screen reads it at once.
    void setSource(WebTransferScreenSource& source);
    // Reads the session again (connected to the state's change notification).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void pickFiles();
    Q_INVOKABLE void saveQr();
    Q_INVOKABLE void copyUrl();
    Q_INVOKABLE void openReceived(int index);
    Q_INVOKABLE void revealReceived(int index);

    QCoro::Task<void> startAsync();
    QCoro::Task<void> saveQrAsync();
    QCoro::Task<void> revealReceivedAsync(int index);

    // The size text of a file row: KB below 1 MiB, else MB, one decimal.
    static QString fileSizeText(qint64 bytes);
    // The PNG with a white margin of kQuietZoneModules modules; the input when no code is found.
    static QByteArray withQuietZone(const QByteArray& png);

signals:
    void changed();

private:
    QCoro::Task<void> requestQr(QString address);
    QCoro::Task<void> stopAsync();
    QCoro::Task<void> openReceivedAsync(int index);
    void toast(const QString& key);
    std::optional<WebTransferReceivedFile> receivedAt(int index) const;

    WebTransferScreenSource* m_source;
    const QrCodeService& m_qr;
    ToastHost& m_toasts;
    const AppTexts& m_texts;
    bool m_active = false;
    int m_phase = 0;
    QString m_url;
    QString m_shortCode;
    QVariantList m_shared;
    QVariantList m_received;
    QList<WebTransferReceivedFile> m_receivedFiles;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_saving = false;
    // The address the current QR request was made for; an answer for another one is dropped.
    std::optional<QString> m_qrAddress;
    bool m_qrPending = false;
    QByteArray m_qrPicture;
    AliveFlag m_alive;
};
