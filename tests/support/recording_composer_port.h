#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include <qcoro/qcorotimer.h>

#include "app/desktop/composer_send_port.h"
#include "models/transfer_kind.h"

// Records every send as one line and answers `answer`; with `hold` set each send waits for release().
class RecordingComposerPort final : public ComposerSendPort {
public:
    QStringList calls;
    bool answer = true;
    // What a file send answers instead of `answer`.
    std::optional<FileSendOutcome> fileOutcome;
    bool hold = false;

    // Lets every send that waits now go on.
    void release() { ++m_releases; }

    QCoro::Task<bool> sendText(QString contactId, QString text) override {
        co_return co_await record(QStringLiteral("text %1 %2").arg(contactId, text));
    }
    QCoro::Task<bool> sendKind(QString contactId, QString text) override {
        co_return co_await record(QStringLiteral("clipboard %1 %2").arg(contactId, text));
    }
    QCoro::Task<FileSendOutcome> sendFile(QString contactId, SelectedTransferFile file, TransferKind kind) override {
        const bool sent =
            co_await record(QStringLiteral("file %1 %2 %3").arg(contactId, file.name, transferKindName(kind)));
        co_return fileOutcome.value_or(sent ? FileSendOutcome::accepted : FileSendOutcome::failed);
    }
    QCoro::Task<bool> sendImageGroup(QString contactId, QList<SelectedTransferFile> files) override {
        QStringList names;
        for (const auto& file : files)
            names << file.name;
        co_return co_await record(QStringLiteral("group %1 %2").arg(contactId, names.join(QLatin1Char(','))));
    }

private:
    // How often a held send looks whether it was let go.
    static constexpr std::chrono::milliseconds kHoldPoll{2};
    int m_releases = 0;

    QCoro::Task<bool> record(QString line) {
        calls << line;
        const int releases = m_releases;
        while (hold && m_releases == releases) {
            auto poll = QCoro::sleepFor(kHoldPoll);
            co_await poll;
        }
        co_return answer;
    }
};

