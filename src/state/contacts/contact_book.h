#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/contact.h"
#include "models/discovered_peer.h"
#include "models/peer_link_event.h"
#include "models/transfer_message.h"
#include "state/contacts/contact_texts.h"
#include "state/contacts/contacts_data.h"
#include "state/history/message_list.h"
#include "utils/async_guard.h"

class Clock;
class ConversationMessages;
class LinkServicePort;
class ManagedFolders;

// Conversations and contacts: which peers have a conversation and since when, the contact lists
// built from discovery, link profiles and history, selection, viewing, unread counts, trust, and
// deleting and recalling messages. Queries change nothing.
class ContactBook final {
public:
    struct Environment {
        std::function<QString()> languageCode;
        std::function<bool()> isScanning;
        std::function<void()> notify;
        std::function<void()> refreshStorage;
        // The discovery list after deduplication, without merging anything.
        std::function<QList<DiscoveredPeer>()> availablePeers;
        std::function<void(const QString&)> cancelDisconnectGrace;
        // The file a long text is kept in (both directions: the text is the message's own).
        std::function<std::optional<QString>(const TransferMessage&)> keptTextFile;
        // Received files about to be deleted: their folders are the program's even before the
        // start-up has gathered the folders of the history's files.
        std::function<void(const QStringList&)> receivedFilesLeaving;
        // An arriving item's message was removed: its running receive stops and the peer hears
        // that it was not received.
        std::function<void(const QString& peerId, const QString& messageId)> endRemovedIncoming;
    };

    static constexpr std::int64_t kRecallWindowMicros = 120'000'000; // a sent file can be recalled for 120 s

    ContactBook(ContactsData& data, ConversationMessages& messages, LinkServicePort* link, ManagedFolders& folders,
                const Clock& clock, ContactTexts texts, Environment environment);
    ~ContactBook();
    ContactBook(const ContactBook&) = delete;
    ContactBook& operator=(const ContactBook&) = delete;

    // Ends every step still waiting; nothing notifies afterwards.
    void dispose() { m_alive.clear(); }

    static DevicePlatform platformFromPeerId(const QString& id);
    static DevicePlatform platformForUnknownContact(const QString& id);
    bool isPlaceholderProfileName(const QString& name) const;
    bool shouldUseIncomingProfileName(const QString& incoming, const QString& stored) const;
    QString text(const QString& key) const;
    QString normalizedAvatar(const std::optional<QString>& asset, std::optional<DevicePlatform> platform) const;

    // Building and merging contacts.
    Contact peerToContact(const DiscoveredPeer& peer) const;
    Contact mergeContact(const Contact* stored, const Contact& incoming, bool allowEmptyAvatarImage = false,
                         bool allowNameUpdate = true) const;
    DiscoveredPeer mergePeerProfile(bool allowNameUpdate, const DiscoveredPeer* stored,
                                    const DiscoveredPeer& incoming) const;
    // `recordStableDeviceId` false: the event's stable id is a claim the merge rule refused.
    void mergeContactFromEvent(const PeerLinkEvent& event, bool recordStableDeviceId = true);
    // Opens a profile-fetching link to a conversation peer whose picture changed.
    void syncPeerProfileIfNeeded(const DiscoveredPeer& peer);

    // Queries.
    MessageList messagesFor(const QString& id) const;
    std::optional<TransferMessage> lastMessageFor(const QString& id) const;
    DateTime conversationActivityTimeFor(const QString& id) const;
    QStringList conversationContactIds() const;
    QList<Contact> conversationContacts() const;
    QList<Contact> sortedContacts() const;
    Contact contactFor(const QString& id) const;
    // A contact known only from its conversation (no discovery, no link profile).
    Contact unlistedContact(const QString& id) const;
    QString lastMessagePreview(const std::optional<TransferMessage>& message) const;
    // Every message of every conversation, newest first; with `keep`, only those it keeps (chosen
    // before the sort, so a few messages of a large history cost no copy of the rest).
    QList<TransferMessage> historyMessages(const std::function<bool(const TransferMessage&)>& keep = {}) const;
    int unreadCountFor(const QString& id) const { return m_data.unreadCounts.value(id, 0); }
    int totalUnreadCount() const;
    bool canDeleteMessage(const TransferMessage& message) const;
    bool canRecallMessage(const TransferMessage& message) const;

    // Conversations, selection, viewing, unread counts, trust.
    void addConversationContact(const QString& id, std::optional<DateTime> createdAt = std::nullopt);
    void selectContact(const QString& id);
    void beginViewingContact(const QString& id);
    void endViewingContact(const QString& id) { m_data.viewingContactIds.remove(id); }
    void markContactRead(const QString& id);
    void toggleTrust(const QString& id);
    bool isTrusted(const QString& id) const { return m_data.trustedPeers.value(id, false); }
    // An incoming item was recorded: a viewed conversation stays read, any other counts one more.
    void countIncomingItem(const QString& id);

    // Deleting and recalling. Files are deleted only inside the managed folders.
    QCoro::Task<void> deleteMessageLocally(TransferMessage message);
    QCoro::Task<void> removeMessageLocally(TransferMessage message);
    QCoro::Task<void> deleteHistoryMessage(TransferMessage message);
    QCoro::Task<void> clearHistory();
    QCoro::Task<void> deleteConversation(QString id);
    QCoro::Task<bool> recallMessage(TransferMessage message);
    // Its removal is under way (saved, then its files deleted): a step that waited meanwhile
    // treats it as gone.
    bool isBeingRemoved(const QString& contactId, const QString& messageId) const;
    // Grows each time the conversation is deleted or the whole history cleared: a step that
    // holds an arriving item of it across a wait drops the item when this moved meanwhile.
    std::uint64_t conversationEndings(const QString& id) const { return m_historyClears + m_deletions.value(id); }

    // The received files of an incoming message: its own path and its attachments' paths.
    static QStringList receivedFilePaths(const TransferMessage& message);

private:
    QCoro::Task<void> deletePaths(QStringList paths) const;
    // Tells the receive folders before the files go, so a delete before they know the history
    // still finds the files ours.
    void noteReceivedFilesLeaving(const QStringList& paths) const;
    void addKeptTextFile(QStringList& files, const TransferMessage& message) const;
    // Takes the message out of its conversation; the files of its kept text (and of what it
    // received, when asked), to delete once saved.
    QStringList dropMessage(const TransferMessage& message, bool withReceivedFiles = false);
    void endArriving(const TransferMessage& message) const;
    // Saves, refreshes the figures and notifies; once a save without the removed messages has
    // succeeded, deletes their files, which the history on disk no longer names.
    QCoro::Task<void> saveRefreshAndNotify(QStringList removedFiles = {});
    void notify() const;

    ContactsData& m_data;
    ConversationMessages& m_messages;
    LinkServicePort* m_link;
    ManagedFolders& m_folders;
    const Clock& m_clock;
    ContactTexts m_texts;
    Environment m_env;
    // Conversation id and message id, joined, of the removals under way.
    QSet<QString> m_removing;
    // Files of removed messages (received files, kept texts) that no save has yet left out: a
    // restart would still find their messages. The next removal save that succeeds takes them;
    // kept texts, else the sweep after a load.
    QStringList m_filesUnsaved;
    QHash<QString, std::uint64_t> m_deletions; // conversation id -> its deletions this run
    std::uint64_t m_historyClears = 0;
    AliveFlag m_alive;
};
