/*
 * Stands in for the link, the history and the disk facts that folder transfer code asks its
 * environment for, all in memory. Each send is turned into a SentFolderPacket and goes through
 * record(), which stores it and then lets onSend choose the result. Messages sit in one plain list
 * that message(), putMessage() and reportProgress() share, keyed by contact and message id. A test
 * sets the public fields to choose the answers and reads the lists and counters afterwards.
 */
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "state/transfers/folders/folder_transfer_environment.h"

// One packet a folder component handed to the link.
struct SentFolderPacket {
    QString type; // "folderStart", "folderFile", "fileChunk", "folderComplete", "fileChunkAck", "messageDecision"
    QString peerId;
    QString id;
    QString text{};           // folder name, relative path or decision reason
    std::int64_t bytes = 0;   // bytes, or a chunk's length
    std::int64_t count = 0;   // file count
    // -1 marks a packet that carries no index, because 0 is a real first chunk; offset follows the
    // same rule.
    std::int64_t index = -1;  // chunk index
    std::int64_t offset = -1; // chunk or ack offset
    bool accepted = false;    // decision
    QByteArray payload{};     // chunk bytes
};

// An in-memory history and a link that records what it is given; hooks let a test answer,
// fail a send or act in the middle of one.
class FolderTestEnvironment final : public FolderTransferEnvironment {
public:
    QList<TransferMessage> messages;
    QList<SentFolderPacket> sent;
    QList<std::int64_t> progress;
    QString appData;
    QString receiveFolder;
    // Decides only what ensureConnected() answers: with false here the sends still succeed, unless
    // onSend makes them fail.
    bool linked = true;
    bool confirm = false;
    bool slow = false;
    // Empty by default, so freeBytes() gives no figure until a test sets one.
    std::optional<std::int64_t> free;
    int aborted = 0;
    // Counts only the messageChanged() calls that asked for a save.
    int saves = 0;
    // Called for every packet; its result is the send's result (absent: true).
    std::function<std::optional<bool>(const SentFolderPacket&)> onSend;

    QCoro::Task<bool> ensureConnected(QString, bool) override { co_return linked; }
    QCoro::Task<bool> sendFolderStart(QString contactId, QString transferId, QString folderName, std::int64_t bytes,
                                      std::int64_t fileCount, DateTime) override {
        // The start's timestamp is not recorded, so it cannot be checked through sent.
        co_return record({.type = "folderStart",
                          .peerId = contactId,
                          .id = transferId,
                          .text = folderName,
                          .bytes = bytes,
                          .count = fileCount});
    }
    QCoro::Task<bool> sendFolderFile(QString contactId, QString transferId, QString relativePath,
                                     std::int64_t bytes) override {
        co_return record(
            {.type = "folderFile", .peerId = contactId, .id = transferId, .text = relativePath, .bytes = bytes});
    }
    QCoro::Task<bool> sendFileChunk(QString contactId, QString transferId, std::int64_t chunkIndex, std::int64_t offset,
                                    QByteArray bytes) override {
        // Here bytes is the payload's own length, while for a folderFile it is the size the caller
        // states.
        co_return record({.type = "fileChunk",
                          .peerId = contactId,
                          .id = transferId,
                          .bytes = bytes.size(),
                          .index = chunkIndex,
                          .offset = offset,
                          .payload = bytes});
    }
    QCoro::Task<bool> sendFolderComplete(QString contactId, QString transferId) override {
        co_return record({.type = "folderComplete", .peerId = contactId, .id = transferId});
    }
    QCoro::Task<bool> sendFileChunkAck(QString peerId, QString transferId, std::int64_t chunkIndex,
                                       std::int64_t offset) override {
        co_return record(
            {.type = "fileChunkAck", .peerId = peerId, .id = transferId, .index = chunkIndex, .offset = offset});
    }
    QCoro::Task<bool> sendDecision(QString peerId, QString transferId, bool accepted,
                                   std::optional<QString> reason) override {
        // A missing reason and an empty one look the same in sent, since both are stored as an
        // empty text.
        co_return record({.type = "messageDecision",
                          .peerId = peerId,
                          .id = transferId,
                          .text = reason.value_or(QString()),
                          .accepted = accepted});
    }
    bool isSlowPeer(const QString&) const override { return slow; }
    void markConnected(const QString&) override {}
    void markDisconnectedUnlessVerified(const QString&) override {}
    void tellSenderAborted(const QString&, const QString&) override { ++aborted; }

    // The pointer leads into messages, and putMessage() may invalidate it by removing or
    // appending. Look the message up again after a put instead of keeping the pointer.
    TransferMessage* message(const QString& conversationId, const QString& messageId) override {
        for (TransferMessage& m : messages) {
            if (m.contactId == conversationId && m.id == messageId)
                return &m;
        }
        return nullptr;
    }
    void putMessage(const TransferMessage& m) override {
        // Removing before appending keeps at most one message for a contact and id put this way,
        // and moves a replaced one to the end of the list.
        messages.removeIf([&](const TransferMessage& x) { return x.contactId == m.contactId && x.id == m.id; });
        messages.append(m);
    }
    void messageChanged(const QString&, const QString&, bool save) override { saves += save ? 1 : 0; }
    void reportProgress(const QString& conversationId, const QString& messageId, std::int64_t bytes,
                        TransferStatus status) override {
        // The bytes are logged even when no message matches, so progress shows the reports of all
        // transfers in the order they came.
        progress.append(bytes);
        if (TransferMessage* m = message(conversationId, messageId)) {
            m->transferredBytes = bytes;
            m->status = status;
        }
    }
    void incomingStarted(const QString&) override {}
    QString appDataFolder() const override { return appData; }
    QString folderReceiveFolder() const override { return receiveFolder; }
    bool requiresConfirmation(const QString&) const override { return confirm; }
    std::optional<std::int64_t> freeBytes(const QString&) const override { return free; }
    void storageChanged() override {}
    void keepAwakeChanged() override {}

    // Gives copies in sending order, so the result stays valid while later sends make sent grow.
    QList<SentFolderPacket> sentOf(const QString& type) const {
        QList<SentFolderPacket> out;
        for (const auto& p : sent) {
            if (p.type == type)
                out.append(p);
        }
        return out;
    }

private:
    // The packet is stored before the hook runs, so a send that fails still shows up in sent. For
    // example, a hook that returns false for "fileChunk" and nullopt otherwise makes
    // sendFileChunk() give false, while the other sends give true.
    bool record(SentFolderPacket packet) {
        sent.append(packet);
        if (onSend) {
            if (const auto result = onSend(packet))
                return *result;
        }
        return true;
    }
};
