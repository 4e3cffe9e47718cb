/*
 * Merges stored contacts, discovered peers and link events into the contact lists shown, orders
 * conversations by activity, keeps unread counts, and removes messages with the files they
 * brought. Contact reads go through sortedContacts, which builds a merged copy at each call and
 * leaves the stored contacts alone. Removals share one path: the message leaves the list in
 * memory, the history is saved, and its files are deleted only after that save succeeded. The
 * removing methods are coroutines, so a method that uses members after a wait takes an alive token
 * first and checks it before going on.
 */
#include "state/contacts/contact_book.h"

#include <algorithm>
#include <utility>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "services/link/link_packet_codec.h"
#include "state/contacts/conversation_messages.h"
#include "state/files/managed_folders.h"
#include "state/ports/link_service_port.h"
#include "utils/avatar_image_hash.h"
#include "utils/clock.h"
#include "utils/newest_first.h"

namespace {

// Whitespace alone counts as blank, so a field sent as "  " does not replace a stored value in the
// merges below.
bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

// References into a phone's content provider or photo library are never files on this disk.
bool isFileReference(const QString& path) {
    return path.startsWith(QLatin1String("content://")) || path.startsWith(QLatin1String("photos://"));
}

QString addressAndPort(const QString& address, std::int64_t port) {
    return address + QLatin1Char(':') + QString::number(port);
}

} // namespace

// The link may be null, and the methods that use it check for that. Each callback in the
// environment may be left unset too, and is tested before it is called.
ContactBook::ContactBook(ContactsData& data, ConversationMessages& messages, LinkServicePort* link,
                         ManagedFolders& folders, const Clock& clock, ContactTexts texts, Environment environment)
    : m_data(data), m_messages(messages), m_link(link), m_folders(folders), m_clock(clock),
      m_texts(ContactTexts::withFallbacks(std::move(texts))), m_env(std::move(environment)) {}

ContactBook::~ContactBook() = default;

// Does nothing once the alive flag is down or when no callback was given, so callers need no check
// of their own.
void ContactBook::notify() const {
    if (m_alive.alive() && m_env.notify) {
        m_env.notify();
    }
}

QString ContactBook::text(const QString& key) const {
    return m_texts.lookup(m_env.languageCode ? m_env.languageCode() : QStringLiteral("zh-Hans"), key);
}

QString ContactBook::normalizedAvatar(const std::optional<QString>& asset,
                                      std::optional<DevicePlatform> platform) const {
    return m_texts.normalizeAvatar(asset, platform);
}

DevicePlatform ContactBook::platformFromPeerId(const QString& id) {
    return LinkPacketReader::platformForPeerId(id); // the link service places peers by the same rule
}

// The id "unknown" stands for no real peer, so it gets a fixed platform instead of going through
// the peer id rule.
DevicePlatform ContactBook::platformForUnknownContact(const QString& id) {
    return id == QLatin1String("unknown") ? DevicePlatform::macos : platformFromPeerId(id);
}

// Compares without case or outer spaces. The localized default name is looked up in the current
// language, so the answer can change with a language switch.
bool ContactBook::isPlaceholderProfileName(const QString& name) const {
    const QString lower = name.trimmed().toLower();
    return lower.isEmpty() || lower == QLatin1String("dravelle user") || lower == QLatin1String("velmora user") ||
           lower == text(QStringLiteral("defaultUserName")).trimmed().toLower();
}

// Decides whether a name that came in may replace the stored one. A blank name never does; over a
// blank or placeholder name anything else does, even another placeholder; over a real name only a
// real one does. With "Desk" stored, a placeholder is refused and "Office" is taken.
bool ContactBook::shouldUseIncomingProfileName(const QString& incoming, const QString& stored) const {
    const QString in = incoming.trimmed();
    const QString st = stored.trimmed();
    if (in.isEmpty()) {
        return false;
    }
    if (st.isEmpty() || isPlaceholderProfileName(st)) {
        return true;
    }
    return !isPlaceholderProfileName(in);
}

Contact ContactBook::peerToContact(const DiscoveredPeer& peer) const {
    Contact contact;
    contact.id = peer.id;
    contact.linkState = m_data.linkStateFor(peer.id);
    // A peer in the discovery list counts as online in every link state but failed, so one that
    // was found but is not connected still shows as online. Contacts built from link events are
    // stricter: there only connecting and connected count.
    contact.isOnline = contact.linkState != PeerLinkState::failed;
    contact.name = peer.name;
    contact.deviceName = peer.deviceName;
    contact.platform = peer.platform;
    contact.avatarAsset = normalizedAvatar(peer.avatarAsset, peer.platform);
    contact.signature = addressAndPort(peer.address, peer.port);
    contact.isTrusted = isTrusted(peer.id);
    contact.lastActivity = peer.lastSeen;
    contact.ipAddress = peer.address;
    return contact;
}

// Starts from the incoming contact and puts back stored values where the incoming ones are blank
// or refused. Link state, online flag, trust, platform and last activity therefore come from
// `incoming`, and callers must fill them in. Without a stored contact the incoming one is returned
// unchanged, placeholder name included.
Contact ContactBook::mergeContact(const Contact* stored, const Contact& incoming, bool allowEmptyAvatarImage,
                                  bool allowNameUpdate) const {
    if (!stored) {
        return incoming;
    }
    Contact merged = incoming;
    if (!(allowNameUpdate && shouldUseIncomingProfileName(incoming.name, stored->name))) {
        merged.name = stored->name;
    }
    if (isBlank(incoming.avatarAsset)) {
        merged.avatarAsset = stored->avatarAsset;
    }
    if (isBlank(incoming.deviceName)) {
        merged.deviceName = stored->deviceName;
    }
    if (isBlank(incoming.signature)) {
        merged.signature = stored->signature;
    }
    // A blank image normally means that none was sent, so the stored one stays. With
    // `allowEmptyAvatarImage` the blank is itself the news and clears the picture.
    if (isBlank(incoming.avatarImageBase64) && !allowEmptyAvatarImage) {
        merged.avatarImageBase64 = stored->avatarImageBase64;
    }
    if (!incoming.ipAddress) {
        merged.ipAddress = stored->ipAddress;
    }
    return merged;
}

// Follows the name and blank-field rules of mergeContact, but gathers only the fields to be kept
// from the stored peer and lays them over a copy of the incoming one.
DiscoveredPeer ContactBook::mergePeerProfile(bool allowNameUpdate, const DiscoveredPeer* stored,
                                             const DiscoveredPeer& incoming) const {
    if (!stored) {
        return incoming;
    }
    DiscoveredPeerChanges changes;
    if (!(allowNameUpdate && shouldUseIncomingProfileName(incoming.name, stored->name))) {
        changes.name = stored->name;
    }
    if (isBlank(incoming.avatarAsset)) {
        changes.avatarAsset = stored->avatarAsset;
    }
    if (isBlank(incoming.avatarImageHash)) {
        changes.avatarImageHash = stored->avatarImageHash;
    }
    if (isBlank(incoming.deviceName)) {
        changes.deviceName = stored->deviceName;
    }
    // Once either record says that the peer has an image the merged one says so too, so an
    // announcement without the flag does not undo it.
    changes.hasAvatarImageBase64 = incoming.hasAvatarImageBase64 || stored->hasAvatarImageBase64;
    return incoming.copyWith(changes);
}

void ContactBook::mergeContactFromEvent(const PeerLinkEvent& event, bool recordStableDeviceId) {
    // An event that carries only a link state changes no contact. The test comes before the stable
    // device id is recorded, so an event with that id and no profile field leaves the id
    // unrecorded as well.
    if (!event.name && !event.avatarAsset && !event.avatarImageBase64 && !event.avatarImageIncluded &&
        !event.deviceName && !event.platform && !event.port) {
        return;
    }
    const QString& peerId = event.peerId;
    // Marks the name as learned over the link. From then on sortedContacts no longer lets the name
    // in a discovery record replace it.
    if (event.name && !isBlank(*event.name)) {
        m_data.linkProfileNamePeerIds.insert(peerId);
    }
    if (recordStableDeviceId && event.stableDeviceId && !isBlank(*event.stableDeviceId)) {
        m_data.stableDeviceIds().insert(peerId, event.stableDeviceId->trimmed());
    }
    const Contact* stored = m_data.contacts.find(peerId);
    const DiscoveredPeer* listed = m_data.discoveredPeer(peerId);

    Contact contact;
    contact.id = peerId;
    // The event's own platform wins, then the stored one, and only a peer not known yet has it
    // derived from its id. It has to be settled before the avatar, which is normalized for that
    // platform.
    contact.platform = event.platform ? *event.platform : stored ? stored->platform : platformFromPeerId(peerId);
    std::optional<QString> asset = event.avatarAsset;
    if (!asset && stored) {
        asset = stored->avatarAsset;
    }
    contact.avatarAsset = normalizedAvatar(asset, contact.platform);
    // The address on the stored contact goes before that of the discovery list, and the signature
    // built below uses whichever was found.
    if (stored && stored->ipAddress) {
        contact.ipAddress = stored->ipAddress;
    } else if (listed) {
        contact.ipAddress = listed->address;
    }
    if (event.port) {
        contact.signature = addressAndPort(contact.ipAddress.value_or(QString()), *event.port);
    } else if (stored) {
        contact.signature = stored->signature;
    }
    if (event.name && !isBlank(*event.name)) {
        contact.name = event.name->trimmed();
    } else {
        contact.name = stored ? stored->name : peerId;
    }
    // The flag tells an image sent empty, which clears the stored one, from an image not sent at
    // all, which keeps it. The same flag is handed to mergeContact at the end, or the merge would
    // put the old image back.
    if (event.avatarImageIncluded) {
        contact.avatarImageBase64 = event.avatarImageBase64.value_or(QString()).trimmed();
    } else if (stored) {
        contact.avatarImageBase64 = stored->avatarImageBase64;
    }
    if (event.deviceName && !isBlank(*event.deviceName)) {
        contact.deviceName = event.deviceName->trimmed();
    } else {
        contact.deviceName = stored ? stored->deviceName : QStringLiteral("Parlio Device");
    }
    contact.isOnline = event.state == PeerLinkState::connecting || event.state == PeerLinkState::connected;
    contact.linkState = event.state;
    // An entry in `trustedPeers` decides, even when it says false; without one the stored
    // contact's flag is kept, and a new peer starts untrusted.
    contact.isTrusted = m_data.trustedPeers.contains(peerId) ? m_data.trustedPeers.value(peerId)
                        : stored                             ? stored->isTrusted
                                                             : false;
    contact.lastActivity = DateTime::nowLocal(m_clock);
    // `stored` points into the table being changed. The merged contact is complete before the
    // insert runs, so the pointer is not read after it; keep later uses of it above this line.
    m_data.contacts.insert(peerId, mergeContact(stored, contact, event.avatarImageIncluded));
}

// Opens a connection to a discovered peer that has a conversation here when it announces an avatar
// image differing from the stored one. This happens only while scanning and when no connection is
// up or under way. `avatarSyncPeerIds` holds the peers with an attempt running, so repeated
// announcements start one attempt at a time.
void ContactBook::syncPeerProfileIfNeeded(const DiscoveredPeer& peer) {
    const bool scanning = m_env.isScanning && m_env.isScanning();
    if (!scanning || !m_data.hasConversation(peer.id) || !m_link) {
        return;
    }
    const PeerLinkState state = m_data.linkStateFor(peer.id);
    if (m_link->hasConnection(peer.id) || m_link->isConnecting(peer.id) || state == PeerLinkState::connected ||
        state == PeerLinkState::connecting) {
        return;
    }
    if (!peer.hasAvatarImageBase64) {
        m_data.avatarSyncPeerIds.remove(peer.id);
        return;
    }
    const Contact* stored = m_data.contacts.find(peer.id);
    // Equal hashes mean the stored image is the announced one, so no connection is needed. A
    // stored contact without an image falls through to the attempt.
    if (stored && !isBlank(stored->avatarImageBase64) &&
        avatarImageHash(stored->avatarImageBase64) == peer.avatarImageHash) {
        m_data.avatarSyncPeerIds.remove(peer.id);
        return;
    }
    if (m_data.avatarSyncPeerIds.contains(peer.id)) {
        return;
    }
    m_data.avatarSyncPeerIds.insert(peer.id);
    // The lambda captures nothing on purpose: the lambda object is gone at the end of this
    // statement, while the parameters are kept in the coroutine's own frame. Captured values would
    // dangle after the first wait.
    [](ContactBook* self, AliveFlag::Token alive, DiscoveredPeer target) -> QCoro::Task<void> {
        try {
            auto attempt = self->m_link->connectToPeer(target);
            // A failed attempt is dropped silently. The id leaves the set below either way, so a
            // later announcement can try again.
            co_await attempt;
        } catch (const std::exception&) {
        }
        if (alive) {
            self->m_data.avatarSyncPeerIds.remove(target.id);
        }
    }(this, m_alive.token(), peer);
}

MessageList ContactBook::messagesFor(const QString& id) const {
    return m_messages.messagesFor(id);
}

// Takes the last entry in list order and compares no timestamps.
std::optional<TransferMessage> ContactBook::lastMessageFor(const QString& id) const {
    const auto list = m_messages.messagesFor(id);
    if (list.isEmpty()) {
        return std::nullopt;
    }
    return list.last();
}

// Falls back from the last message to the time the conversation was added, and then to time zero,
// which places a conversation with neither behind those with a real time.
DateTime ContactBook::conversationActivityTimeFor(const QString& id) const {
    if (const auto last = lastMessageFor(id)) {
        return last->timestamp;
    }
    if (m_data.conversationCreatedAt().contains(id)) {
        return m_data.conversationCreatedAt().value(id);
    }
    return DateTime::fromMicros(0, true);
}

// Each activity time is looked up once and kept beside its id, so the sort compares stored times
// instead of fetching message lists again and again. Ids that are not valid for a conversation are
// left out.
QStringList ContactBook::conversationContactIds() const {
    struct Entry {
        QString id;
        DateTime time;
    };
    QList<Entry> entries;
    for (const QString& id : m_data.conversationIds()) {
        if (m_data.isValidConversationId(id)) {
            entries.append({id, conversationActivityTimeFor(id)});
        }
    }
    sortNewestFirst(entries, [](const Entry& e) { return e.time; });
    QStringList ids;
    for (const Entry& entry : entries) {
        ids.append(entry.id);
    }
    return ids;
}

QList<Contact> ContactBook::conversationContacts() const {
    // One pass over the contacts for every conversation, not one per conversation.
    const QStringList ids = conversationContactIds();
    const QList<Contact> sorted = sortedContacts();
    QHash<QString, qsizetype> byId;
    byId.reserve(sorted.size());
    for (qsizetype i = sorted.size() - 1; i >= 0; --i) {
        byId.insert(sorted[i].id, i); // the first of an id wins, as contactFor() finds it
    }
    const auto contactOf = [&](const QString& id) {
        const auto at = byId.constFind(id);
        return at != byId.cend() ? sorted[at.value()] : unlistedContact(id);
    };
    QList<Contact> contacts;
    contacts.reserve(ids.size() + 1);
    for (const QString& id : ids) {
        contacts.append(contactOf(id));
    }
    if (m_data.selectedContactId && !ids.contains(*m_data.selectedContactId)) {
        // The ids are in activity order already; only a selected contact without a
        // conversation needs its place found.
        contacts.append(contactOf(*m_data.selectedContactId));
        sortNewestFirst(contacts, [this](const Contact& c) { return conversationActivityTimeFor(c.id); });
    }
    return contacts;
}

// Lays the peers over a copy of the stored contacts, so a peer without a stored contact appears
// here without being saved as one. Peers come from the environment's callback when it is set, else
// from the discovery list.
QList<Contact> ContactBook::sortedContacts() const {
    OrderedMap<Contact> merged = m_data.contacts;
    const QList<DiscoveredPeer> peers = m_env.availablePeers ? m_env.availablePeers() : m_data.discoveredPeers;
    for (const DiscoveredPeer& peer : peers) {
        // The last argument refuses a name from discovery for a peer whose name came over the
        // link. The merged contact is built before the insert, so the pointer from `find` is used
        // up before the table changes.
        merged.insert(peer.id, mergeContact(merged.find(peer.id), peerToContact(peer), false,
                                            !m_data.linkProfileNamePeerIds.contains(peer.id)));
    }
    QList<Contact> contacts = merged.values();
    sortNewestFirst(contacts, [](const Contact& c) { return c.lastActivity; });
    return contacts;
}

// Builds and sorts the whole merged list for one contact. For many ids use one index over a single
// list, as conversationContacts does.
Contact ContactBook::contactFor(const QString& id) const {
    const QList<Contact> contacts = sortedContacts();
    for (const Contact& contact : contacts) {
        if (contact.id == id) {
            return contact;
        }
    }
    return unlistedContact(id);
}

// Makes up a contact for an id that is neither stored nor discovered, so old conversations still
// have something to show. The preview of the last message takes the place of the address in the
// signature, and without messages the last activity is the present time.
Contact ContactBook::unlistedContact(const QString& id) const {
    const auto last = lastMessageFor(id);
    Contact contact;
    contact.id = id;
    contact.platform = platformForUnknownContact(id);
    contact.name = id == QLatin1String("unknown") ? text(QStringLiteral("history")) : id;
    contact.avatarAsset = m_texts.fallbackAvatar(contact.platform);
    contact.deviceName = text(QStringLiteral("history"));
    contact.signature = lastMessagePreview(last);
    contact.isOnline = false;
    contact.linkState = PeerLinkState::disconnected;
    contact.isTrusted = isTrusted(id);
    contact.lastActivity = last ? last->timestamp : DateTime::nowLocal(m_clock);
    return contact;
}

QString ContactBook::lastMessagePreview(const std::optional<TransferMessage>& message) const {
    if (!message) {
        return text(QStringLiteral("noMessages"));
    }
    switch (message->kind) {
    case TransferKind::text:
        return message->text ? *message->text : text(QStringLiteral("textMessage"));
    case TransferKind::clipboard:
        return message->text ? *message->text : text(QStringLiteral("clipboard"));
    default:
        break;
    }
    if (message->fileName) {
        return *message->fileName;
    }
    // Indexed by the numeric value of the kind, so order and length must follow TransferKind:
    // value 3 reads "kindAudio". A kind added there without an entry here would read past the end.
    static const char* const kKindKeys[] = {"kindText", "kindImage",     "kindVideo",    "kindAudio",
                                            "kindFile", "kindClipboard", "kindFolderZip"};
    return text(QLatin1String(kKindKeys[static_cast<int>(message->kind)]));
}

// An empty `keep` takes every message, and whole lists are then appended without a call per
// message. The conversations are joined first and sorted once at the end.
QList<TransferMessage> ContactBook::historyMessages(const std::function<bool(const TransferMessage&)>& keep) const {
    QList<TransferMessage> all;
    for (const QString& id : m_messages.conversationsWithMessages()) {
        if (!keep) {
            all.append(m_messages.messagesFor(id).toList());
            continue;
        }
        for (const TransferMessage& message : m_messages.messagesFor(id)) {
            if (keep(message))
                all.append(message);
        }
    }
    sortNewestFirst(all, [](const TransferMessage& m) { return m.timestamp; });
    return all;
}

int ContactBook::totalUnreadCount() const {
    int total = 0;
    for (const int count : m_data.unreadCounts) {
        total += count;
    }
    return total;
}

// Nothing that is being sent or received can be deleted. A pending text or clipboard message can
// be, while a pending file cannot; paused and failed messages of either sort can.
bool ContactBook::canDeleteMessage(const TransferMessage& message) const {
    const bool moving = message.status == TransferStatus::sending || message.status == TransferStatus::receiving;
    if (message.kind == TransferKind::text || message.kind == TransferKind::clipboard) {
        return !moving;
    }
    return !moving && message.status != TransferStatus::pending;
}

bool ContactBook::canRecallMessage(const TransferMessage& message) const {
    if (message.direction != TransferDirection::outgoing || message.kind == TransferKind::text ||
        message.kind == TransferKind::clipboard) {
        return false;
    }
    if (message.status != TransferStatus::sent && message.status != TransferStatus::received) {
        return false;
    }
    // The limit is inclusive: a message exactly `kRecallWindowMicros` old can still be recalled.
    return m_clock.wallMicros() - message.timestamp.micros <= kRecallWindowMicros;
}

void ContactBook::addConversationContact(const QString& id, std::optional<DateTime> createdAt) {
    if (!m_data.isValidConversationId(id)) {
        return;
    }
    m_data.addConversationId(id);
    const DateTime time = createdAt ? *createdAt : DateTime::nowLocal(m_clock);
    // The creation time only ever moves back. With 100 stored, a call with 80 makes it 80 and a
    // call with 120 leaves it, so selecting or viewing a conversation again does not make it look
    // newer.
    if (!m_data.conversationCreatedAt().contains(id) || time < m_data.conversationCreatedAt().value(id)) {
        m_data.conversationCreatedAt().insert(id, time);
    }
}

void ContactBook::selectContact(const QString& id) {
    if (!m_data.isValidConversationId(id)) {
        return;
    }
    addConversationContact(id);
    m_data.selectedContactId = id;
    m_data.unreadCounts.remove(id);
    notify();
}

// The id joins the viewed set before the count is cleared, so items that arrive from now on are
// not counted as unread. Listeners are told only when there was a count to clear.
void ContactBook::beginViewingContact(const QString& id) {
    addConversationContact(id);
    m_data.viewingContactIds.insert(id);
    markContactRead(id);
}

void ContactBook::markContactRead(const QString& id) {
    if (m_data.unreadCounts.remove(id)) {
        notify();
    }
}

// Writes an explicit entry even when the result is false, and that entry outranks the flag on the
// stored contact when later link events are merged.
void ContactBook::toggleTrust(const QString& id) {
    m_data.trustedPeers.insert(id, !isTrusted(id));
    notify();
}

// Changes the count without notifying, so the caller has to do that. A count of 2 becomes 3,
// unless the conversation is being viewed, where the entry is removed instead.
void ContactBook::countIncomingItem(const QString& id) {
    if (m_data.viewingContactIds.contains(id)) {
        m_data.unreadCounts.remove(id);
    } else {
        m_data.unreadCounts.insert(id, m_data.unreadCounts.value(id, 0) + 1);
    }
}

QStringList ContactBook::receivedFilePaths(const TransferMessage& message) {
    QStringList paths;
    if (message.direction != TransferDirection::incoming) {
        return paths; // whatever an outgoing message points to is the user's own
    }
    const auto add = [&](const std::optional<QString>& path) {
        if (path && !path->isEmpty() && !isFileReference(*path)) {
            paths.append(*path);
        }
    };
    add(message.localPath);
    for (const TransferAttachment& attachment : message.attachments) {
        add(attachment.localPath);
    }
    return paths;
}

QCoro::Task<void> ContactBook::deletePaths(QStringList paths) const {
    if (paths.isEmpty()) {
        co_return;
    }
    // A received folder tree can take a while: off the event loop, on a copy of the roots.
    // Outside the managed folders nothing is touched; a failure leaves the file where it is.
    const ManagedFolders folders = m_folders;
    // Awaited from a local: a temporary inside a co_await expression is destroyed twice by GCC 12.
    QFuture<void> removal = QtConcurrent::run([folders, paths]() {
        for (const QString& path : paths) {
            folders.removePath(path);
        }
    });
    co_await removal;
}

// Every caller announces the paths before the save that precedes their deletion, so the files are
// still in place when the callback runs.
void ContactBook::noteReceivedFilesLeaving(const QStringList& paths) const {
    if (m_env.receivedFilesLeaving && !paths.isEmpty()) {
        m_env.receivedFilesLeaving(paths);
    }
}

void ContactBook::addKeptTextFile(QStringList& files, const TransferMessage& message) const {
    if (const auto file = m_env.keptTextFile ? m_env.keptTextFile(message) : std::nullopt) {
        files.append(*file);
    }
}

// Edits a copy of the conversation's list and stores it back, returning the files that may go once
// a save has succeeded. All entries with the id are removed, not just the first. Without
// `withReceivedFiles` only files of kept texts are returned, and received files stay on disk.
QStringList ContactBook::dropMessage(const TransferMessage& message, bool withReceivedFiles) {
    MessageList list = m_messages.messagesFor(message.contactId);
    QStringList files;
    list.removeIf([&](const TransferMessage& m) {
        if (m.id != message.id) {
            return false;
        }
        addKeptTextFile(files, m);
        if (withReceivedFiles) {
            const QStringList received = receivedFilePaths(m);
            noteReceivedFilesLeaving(received);
            files.append(received);
        }
        return true;
    });
    m_messages.setMessages(message.contactId, std::move(list));
    return files;
}

// Saves the history, then deletes the files of the messages that left it. Files whose save failed
// wait in `m_filesUnsaved` for the next removal: if the save for [a] fails and b is removed later,
// that call takes [a, b] and deletes both once its own save succeeds.
QCoro::Task<void> ContactBook::saveRefreshAndNotify(QStringList removedFiles) {
    const auto alive = m_alive.token();
    // This save is built after every removal so far: its success leaves all of their messages out.
    m_filesUnsaved.append(removedFiles);
    // The list is emptied before the wait, so a removal that starts during this save carries only
    // its own files and does not delete these on the strength of another save.
    QStringList covered = std::exchange(m_filesUnsaved, {});
    auto saving = m_messages.save();
    const bool saved = co_await saving;
    if (!alive) {
        co_return;
    }
    if (!saved) {
        m_filesUnsaved.append(covered);
    } else {
        auto deletion = deletePaths(std::move(covered));
        co_await deletion;
        if (!alive) {
            co_return;
        }
    }
    // Runs after a failed save as well, because the lists in memory have changed either way and
    // the screens must follow them.
    if (m_env.refreshStorage) {
        m_env.refreshStorage();
    }
    notify();
}

QCoro::Task<void> ContactBook::deleteMessageLocally(TransferMessage message) {
    if (canDeleteMessage(message)) {
        auto removal = removeMessageLocally(std::move(message));
        co_await removal;
    }
}

namespace {

// The separator keeps different pairs apart: without it contact "ab" with message "c" and contact
// "a" with message "bc" would share the key "abc".
QString removalKey(const QString& contactId, const QString& messageId) {
    return contactId + QChar(0x1F) + messageId;
}

} // namespace

// True from the start of removeMessageLocally until its save and file deletion are over, not just
// until the message has left the list.
bool ContactBook::isBeingRemoved(const QString& contactId, const QString& messageId) const {
    return m_removing.contains(removalKey(contactId, messageId));
}

// Does not ask whether the message may be deleted; deleteMessageLocally does that first. The
// message is taken by value because the coroutine can outlive the caller's copy.
QCoro::Task<void> ContactBook::removeMessageLocally(TransferMessage message) {
    const auto alive = m_alive.token();
    const QString key = removalKey(message.contactId, message.id);
    m_removing.insert(key);
    // The current copy names the files as they are now, the given one what it was handed.
    QStringList files = receivedFilePaths(message);
    // dropMessage announces the files of the listed copy again, so the callback can hear of the
    // same path twice.
    noteReceivedFilesLeaving(files);
    files.append(dropMessage(message, true));
    // The given message and the listed one usually name the same files, which would otherwise be
    // queued for deletion twice.
    files.removeDuplicates();
    endArriving(message);
    // Its files go only once the history on disk no longer names it: a failed save brings the
    // message back at the next start, and it must find its files.
    auto finishing = saveRefreshAndNotify(std::move(files));
    co_await finishing;
    if (alive) {
        m_removing.remove(key);
    }
}

// Saves nothing when the conversation has no messages. Unlike removeMessageLocally it does not
// mark the message as being removed and does not end a transfer that is still arriving.
QCoro::Task<void> ContactBook::deleteHistoryMessage(TransferMessage message) {
    if (m_messages.messagesFor(message.contactId).isEmpty()) {
        co_return;
    }
    auto finishing = saveRefreshAndNotify(dropMessage(message));
    co_await finishing;
}

// Concerns only incoming messages whose transfer is receiving or paused, as others have nothing
// left to stop. The status is read from the message passed in, not from the list.
void ContactBook::endArriving(const TransferMessage& message) const {
    const bool arriving = message.direction == TransferDirection::incoming &&
                          (message.status == TransferStatus::receiving || message.status == TransferStatus::paused);
    if (arriving && m_env.endRemovedIncoming) {
        m_env.endRemovedIncoming(message.contactId, message.id);
    }
}

// Empties every conversation but keeps the conversations themselves. Only the files of kept texts
// are queued for deletion; received files stay on disk, unlike in deleteConversation.
QCoro::Task<void> ContactBook::clearHistory() {
    ++m_historyClears;
    QStringList keptTexts;
    for (const QString& id : m_messages.conversationsWithMessages()) {
        // Taken before the list is emptied, since the loop below still needs the messages.
        const MessageList removed = m_messages.messagesFor(id);
        m_messages.setMessages(id, {});
        for (const TransferMessage& message : removed) {
            addKeptTextFile(keptTexts, message);
            endArriving(message);
        }
    }
    auto finishing = saveRefreshAndNotify(std::move(keptTexts));
    co_await finishing;
}

// The id is taken by value because the records it may have come from, such as the selected
// contact, are cleared on the way. Everything up to the save happens before the first wait, so no
// other event sees the conversation half removed.
QCoro::Task<void> ContactBook::deleteConversation(QString id) {
    if (m_env.cancelDisconnectGrace) {
        m_env.cancelDisconnectGrace(id);
    }
    ++m_deletions[id];
    m_data.removeConversationId(id);
    m_data.conversationCreatedAt().remove(id);
    m_data.viewingContactIds.remove(id);
    m_data.unreadCounts.remove(id);
    if (m_data.selectedContactId == id) {
        m_data.selectedContactId.reset();
    }
    const MessageList removed = m_messages.messagesFor(id);
    m_messages.setMessages(id, {});
    // Deleted once a save without them has succeeded (see removeMessageLocally).
    QStringList files;
    for (const TransferMessage& message : removed) {
        const QStringList received = receivedFilePaths(message);
        noteReceivedFilesLeaving(received);
        files.append(received);
        addKeptTextFile(files, message);
        endArriving(message);
    }
    m_data.forgetPeerRecords(id);
    m_data.trustedPeers.remove(id);
    m_messages.forgetProgress(id);
    m_data.discoveredPeers.removeIf([&](const DiscoveredPeer& peer) { return peer.id == id; });
    // With the last conversation gone the selection is cleared even if it pointed to another
    // contact, one selected without a conversation.
    if (m_data.conversationIds().isEmpty()) {
        m_data.selectedContactId.reset();
    }
    auto finishing = saveRefreshAndNotify(std::move(files));
    co_await finishing;
}

// The peer is asked first, and the message is removed here only if the recall was sent. A false
// result, whether from a refusal, a missing link or an exception, leaves the local copy and its
// files alone.
QCoro::Task<bool> ContactBook::recallMessage(TransferMessage message) {
    if (!canRecallMessage(message) || !m_link) {
        co_return false;
    }
    const auto alive = m_alive.token();
    bool sent = false;
    try {
        auto sending = m_link->sendMessageRecall(message.contactId, message.id);
        sent = co_await sending;
    } catch (const std::exception&) {
        sent = false;
    }
    // The alive check has to precede the removal below, which uses members. If the object went
    // away during the wait, the result is false even though the recall may have been sent.
    if (!alive || !sent) {
        co_return false;
    }
    auto removal = removeMessageLocally(std::move(message));
    co_await removal;
    co_return true;
}
