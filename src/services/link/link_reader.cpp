#include "services/link/link_reader.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QObject>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#endif

#include "services/link/link_line_budget.h"
#include "services/link/link_service_options.h"
#include "services/link/link_sockets.h"
#include "utils/transfer_debug_log.h"

namespace {

// What the kernel holds for `descriptor`, up to `size` bytes, without waiting; 0 when nothing
// (an end or an error is left to the socket's own read path, which reports it).
qint64 receiveWithoutWaiting(qintptr descriptor, char* data, qint64 size) {
#ifdef Q_OS_LINUX
    for (;;) {
        const ssize_t n =
            descriptor < 0 ? -1 : ::recv(static_cast<int>(descriptor), data, static_cast<size_t>(size), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 ? n : 0;
    }
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(data);
    Q_UNUSED(size);
    return 0;
#endif
}

// A line can be a JSON object only if its last byte but whitespace closes one.
bool endsAnObject(const QByteArray& line) {
    for (qsizetype i = line.size() - 1; i >= 0; --i) {
        const char c = line.at(i);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return c == '}';
        }
    }
    return false;
}

// Taken at once from a socket that has not said hello yet: a hello and more.
constexpr qint64 kHelloReadBytes = qint64{64} << 10;

// What a socket whose unfinished line is a long "message" reads per turn: every byte of such a
// line goes into fresh pages, and on a loaded machine a megabyte of those takes tens of ms.
constexpr qint64 kLongLineReadBytes = qint64{64} << 10;

// Where the kernel can be read without waiting, sockets are read that way beyond their own buffer.
#ifdef Q_OS_LINUX
constexpr bool kReadsDirect = true;
#else
constexpr bool kReadsDirect = false;
#endif

// What the read turns of one pass of the event loop may take, over all sockets, before the rest
// wait for a later pass: many links each bringing a megabyte at once must not hold the views, the
// timers and a probe's answer for seconds.
constexpr std::int64_t kReadPassBudgetMs = 8;
// And what they may read, over all sockets: bytes that only grow unfinished lines end no turn by
// their lines, and copying many links' megabytes into fresh pages is slow on a loaded machine.
constexpr qint64 kReadPassBudgetBytes = qint64{4} << 20;
// What one socket's turn may take, its lines' listeners included: a few dozen short texts in an
// optimised build; a line that costs more than this ends the turn alone.
constexpr std::int64_t kTurnBudgetMs = 50;

} // namespace

LinkReader::LinkReader(const LinkServiceOptions& options, QString localPeerId, LinkSockets& sockets,
                       LinkLineBudget& lines, Owner& owner, QObject* context)
    : m_options(options), m_localPeerId(std::move(localPeerId)), m_sockets(sockets), m_lines(lines), m_owner(owner),
      m_context(context) {}

LinkReader::~LinkReader() = default;

void LinkReader::watch(const LinkSocketPtr& state) {
    QTcpSocket* socket = state->socket;
    socket->setReadBufferSize(LinkSocket::kSocketBufferBytes);
    const std::weak_ptr<LinkSocket> weak = state;
    QObject::connect(socket, &QTcpSocket::readyRead, m_context, [this, weak] {
        const LinkSocketPtr s = weak.lock();
        // A socket waiting for its next turn is read then, not now: its share of this turn is spent.
        // A socket that has not said hello yet is read at once: what it may send is small, and a
        // probe's answer must not wait behind the links' work.
        if (s && !s->turnQueued) {
            if (passSpent() && !s->boundId.isEmpty()) {
                ++m_deferredTurns;
                scheduleTurn(s);
            } else {
                readNow(s);
            }
        }
    });
    QObject::connect(socket, &QTcpSocket::disconnected, m_context, [this, weak] {
        if (const LinkSocketPtr s = weak.lock()) {
            onSocketDisconnected(s);
        }
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, m_context, [this, weak] {
        if (const LinkSocketPtr s = weak.lock()) {
            onSocketError(s);
        }
    });
    // Bytes that arrived before the reader was attached.
    if (socket->bytesAvailable() > 0) {
        scheduleTurn(state);
    }
}

bool LinkReader::readNow(const LinkSocketPtr& state) {
    if (state->inTurn) {
        return true; // a listener's nested loop inside this socket's turn: the turn under way reads on
    }
    const auto alive = m_alive.token();
    ++m_readDepth;
    state->inTurn = true;
    readTurn(state);
    if (!alive) {
        return false;
    }
    state->inTurn = false;
    --m_readDepth;
    // The events of these lines go out now, the turn being done, rather than on the next turn of
    // the event loop: a chunk's acknowledgement (and the next chunk after it) waits for no extra turn.
    if (m_readDepth != 0 || !m_owner.eventsWaiting()) {
        return true;
    }
    m_owner.deliverEvents();
    if (!alive) {
        return false;
    }
    // A listener may have spun the event loop: what this socket took in meanwhile got no readyRead
    // of its own (the socket sends none inside this one), so it gets a turn of its own.
    if (!state->destroyed && !state->turnQueued && state->socket->bytesAvailable() > 0) {
        scheduleTurn(state);
    }
    return true;
}

void LinkReader::scheduleTurn(const LinkSocketPtr& state) {
    if (state->destroyed || state->turnQueued) {
        return;
    }
    state->turnQueued = true;
    m_turnQueue.push_back(state);
    if (!m_turnsScheduled) {
        m_turnsScheduled = true;
        QMetaObject::invokeMethod(m_context, [this] { runQueuedTurns(); }, Qt::QueuedConnection);
    }
}

bool LinkReader::passSpent() {
    const std::int64_t now = m_options.steadyNow();
    if (m_passStartedMs < 0) {
        // The pass ends once the loop has handled what this pass brought: the next read starts a new one.
        m_passStartedMs = now;
        m_passReadBytes = 0;
        QMetaObject::invokeMethod(m_context, [this] { m_passStartedMs = -1; }, Qt::QueuedConnection);
        return false;
    }
    return now - m_passStartedMs >= kReadPassBudgetMs || m_passReadBytes >= kReadPassBudgetBytes;
}

void LinkReader::runQueuedTurns() {
    m_turnsScheduled = false;
    if (m_disposed) {
        return;
    }
    // One turn for each socket that waited, as far as this pass's budget goes (at least one); the
    // sockets that still have work line up again behind everything else this pass of the event
    // loop brings (other sockets, probes, timers, the views).
    std::deque<std::weak_ptr<LinkSocket>> queue;
    queue.swap(m_turnQueue);
    bool first = true;
    while (!queue.empty()) {
        const LinkSocketPtr state = queue.front().lock();
        if (state && !first && passSpent()) {
            // Their places stay: ahead of what queued up meanwhile.
            ++m_deferredTurns;
            for (auto it = m_turnQueue.begin(); it != m_turnQueue.end(); ++it) {
                queue.push_back(std::move(*it));
            }
            m_turnQueue.swap(queue);
            if (!m_turnsScheduled) {
                m_turnsScheduled = true;
                QMetaObject::invokeMethod(m_context, [this] { runQueuedTurns(); }, Qt::QueuedConnection);
            }
            return;
        }
        queue.pop_front();
        if (!state) {
            continue;
        }
        if (first) {
            (void)passSpent(); // opens the pass when none is
            first = false;
        }
        state->turnQueued = false;
        if (!readNow(state)) {
            return;
        }
    }
}

bool LinkReader::readHeld(const LinkSocketPtr& state) const {
    // Only the peer's current link waits for its answers; the send that drains them resumes it.
    if (state->farEnd || !m_sockets.isLink(state)) {
        return false;
    }
    return m_owner.answersBacklogged(state->boundId);
}

void LinkReader::resumeHeld(const LinkSocketPtr& state) {
    if (state && state->heldForSends) {
        state->heldForSends = false;
        scheduleTurn(state);
    }
}

bool LinkReader::deliverInTurn(const LinkSocketPtr& state) {
    if (m_readDepth != 1 || !m_owner.eventsWaiting()) {
        return true;
    }
    const auto alive = m_alive.token();
    m_owner.deliverEvents();
    return alive && !m_disposed && !state->destroyed;
}

void LinkReader::readTurn(const LinkSocketPtr& state) {
    int lines = 0;
    qsizetype bytes = 0;
    qsizetype readBytes = 0;
    const std::int64_t started = m_options.steadyNow();
    // Lines and bytes bound what one turn takes in, the bytes read as well as the lines handled (a
    // long unfinished line ends no line); its time bounds what handling them costs, whatever each
    // line's listener does with it. A turn handles at least one line.
    // A long "message" line reads little a turn from its first tens of kilobytes on, not only once
    // it is past the other types' bound: megabyte reads into it moved it into its own pages and
    // filled fresh ones in one turn, for forty links in one pass.
    const auto readBudget = [&] {
        return state->messageLineBytes > 0 || state->framer.openMessageOf(kLongLineReadBytes)
                   ? std::min(m_options.bytesPerTurn, kLongLineReadBytes)
                   : m_options.bytesPerTurn;
    };
    const auto spent = [&] {
        return lines >= m_options.linesPerTurn || bytes >= m_options.bytesPerTurn || readBytes >= readBudget() ||
               (lines > 0 && m_options.steadyNow() - started >= kTurnBudgetMs);
    };
    const auto handleNext = [&] {
        QByteArray line = std::move(state->pendingLines.front());
        state->pendingLines.pop_front();
        state->pendingBytes -= line.size();
        ++lines;
        bytes += line.size();
        handleLine(state, std::move(line));
        return deliverInTurn(state);
    };
    while (!state->destroyed && !state->closing) {
        if (state->parsing) {
            // Its next lines and bytes wait for the long line's result, which gives the next turn.
            accountOpenLine(state);
            return;
        }
        // Lines read earlier go first, in their order; nothing more is read while any wait.
        while (!state->pendingLines.empty() && !spent() && !state->destroyed && !state->closing &&
               !state->parsing) {
            if (!handleNext()) {
                return;
            }
        }
        if (state->destroyed || state->closing) {
            return;
        }
        if (state->parsing) {
            continue;
        }
        accountOpenLine(state);
        if (state->destroyed) {
            return;
        }
        if (!state->pendingLines.empty()) {
            ++m_deferredTurns;
            scheduleTurn(state);
            return;
        }
        if (state->ending) {
            finishEnding(state);
            return;
        }
        if (readHeld(state)) {
            // Its answers are not taken: reading waits for them, and TCP slows the sender once the
            // socket's buffer is full. The send that drains the queue gives the socket its turn.
            state->heldForSends = true;
            ++m_heldReads;
            return;
        }
        // Once the socket's own small buffer is read, the rest comes straight from the kernel into the
        // one read buffer, as far as the turn's budget goes: the socket's own reads (at its read
        // notifications, for every readable socket at once, into fresh memory) stay small. Before
        // its hello this also reads the hello at the accept, or when a full cap must make room,
        // rather than at the socket's next read notification.
        const bool direct = kReadsDirect && state->socket->bytesAvailable() <= 0 && !state->farEnd;
        if (state->socket->bytesAvailable() <= 0 && !direct) {
            if (state->farEnd) {
                endFarClosed(state);
                continue;
            }
            return;
        }
        if (spent()) {
            ++m_deferredTurns;
            scheduleTurn(state);
            return;
        }
        const bool intoLongMessage = state->framer.openMessageOf(kLongLineReadBytes);
        // One buffer serves every socket.
        const qint64 directBytes = state->boundId.isEmpty() ? kHelloReadBytes : LinkSocket::kReadBufferBytes;
        const qint64 wanted = direct ? std::min(directBytes, std::max<qint64>(readBudget() - readBytes, 1))
                                     : std::min(state->socket->bytesAvailable(), LinkSocket::kReadBufferBytes);
        if (m_readBuffer.size() < wanted) {
            m_readBuffer.resize(wanted);
        }
        const qint64 got = direct
                               ? receiveWithoutWaiting(state->socket->socketDescriptor(), m_readBuffer.data(), wanted)
                               : state->socket->read(m_readBuffer.data(), wanted);
        if (got <= 0) {
            return;
        }
        readBytes += got;
        m_passReadBytes += got;
        if (intoLongMessage) {
            m_mostReadIntoLongMessage = std::max(m_mostReadIntoLongMessage, got);
        }
        state->lastActivity = m_options.steadyNow();
        if (state->lingerTimer != nullptr) {
            state->lingerTimer->start(); // still in use by the far side
        }
        auto result = state->framer.feed(m_readBuffer.constData(), got);
        const bool linesEnded = !result.lines.isEmpty();
        for (qsizetype i = 1; i < result.lines.size(); ++i) {
            state->pendingBytes += result.lines.at(i).size();
            state->pendingLines.push_back(std::move(result.lines[i]));
        }
        accountOpenLine(state);
        if (state->destroyed) {
            return;
        }
        if (linesEnded) {
            // The first line is the one the predecoder has followed, if any; reading it starts the
            // predecoder over.
            ++lines;
            bytes += result.lines.first().size();
            handleLine(state, std::move(result.lines.first()), true);
            if (!deliverInTurn(state) || state->destroyed || state->closing) {
                return;
            }
        }
        std::optional<LinkLineFramer::Error> error = result.error;
        if (!error && state->pendingLines.empty()) {
            if (!state->boundId.isEmpty()) {
                state->predecoder.advance(state->framer.openLine());
            }
            // An unbound peer gets no benefit of the doubt: its open line is held to the small bound now.
            if (state->boundId.isEmpty() && state->framer.bufferedBytes() > m_options.maxLineBeforeHello) {
                error = LinkLineFramer::Error::lineTooLong;
            }
        }
        if (linesEnded || state->predecoder.heldBytes() > 0) {
            accountOpenLine(state); // the decoded bytes held for the open line
            if (state->destroyed) {
                return;
            }
        }
        if (error) {
            // The lines before the fault still count; the link ends once they are handled.
            endAfterPending(state, QStringLiteral("socket_listen_error"), LinkLineFramer::errorText(*error));
        }
    }
}

void LinkReader::endAfterPending(const LinkSocketPtr& state, const QString& event, const QString& error) {
    if (state->destroyed || state->ending) {
        return;
    }
    state->ending = LinkSocket::End{event, error};
    // Nothing more is read, and the open line goes at once.
    state->framer.discardOpenLine();
    state->predecoder.reset();
    accountOpenLine(state);
    if (state->destroyed) {
        return;
    }
    if (state->pendingLines.empty() && !state->parsing) {
        finishEnding(state);
    } else {
        scheduleTurn(state);
    }
}

void LinkReader::finishEnding(const LinkSocketPtr& state) {
    if (state->destroyed || !state->ending) {
        return;
    }
    const LinkSocket::End end = *state->ending;
    if (end.error.isEmpty()) {
        TransferDebugLog::conn(end.event, state->boundId);
    } else {
        TransferDebugLog::conn(end.event, state->boundId, {{QStringLiteral("error"), end.error}});
        qDebug().noquote() << "Incoming socket stream error: " + end.error;
    }
    m_sockets.detach(state);
    m_sockets.destroy(state);
}

void LinkReader::endFarClosed(const LinkSocketPtr& state) {
    const LinkSocket::End end = *state->farEnd;
    if (end.error.isEmpty()) {
        // The open last line counts when the peer closes. A long one cut short goes unparsed: its
        // parse could only fail, on the worker, behind every other cut line, holding each until then.
        auto result = state->framer.finish();
        for (auto& line : result.lines) {
            if (line.size() >= m_options.offLoopLineBytes && !endsAnObject(line)) {
                LinkLineResult cut;
                cut.error = QStringLiteral("line cut short by the peer's close");
                cut.lineLength = linkLineUtf16Length(line);
                logParseFailure(state, cut);
                continue;
            }
            state->pendingBytes += line.size();
            state->pendingLines.push_back(std::move(line));
        }
    }
    endAfterPending(state, end.event, end.error);
}

void LinkReader::accountOpenLine(const LinkSocketPtr& state) {
    m_lines.count(*state);
    while (m_lines.over(m_sockets.all())) {
        // Many links each holding a large unfinished line: the largest open line goes first.
        const LinkSocketPtr largest = LinkLineBudget::largestOpenLine(m_sockets.all());
        if (!largest) {
            return;
        }
        endAfterPending(largest, QStringLiteral("socket_listen_error"),
                        QStringLiteral("unfinished lines of all links over their budget"));
    }
}

void LinkReader::onSocketError(const LinkSocketPtr& state) {
    if (state->destroyed || state->farEnd) {
        return;
    }
    const auto error = state->socket->error();
    // The peer's orderly close; disconnected() follows and ends the socket.
    if (error == QAbstractSocket::RemoteHostClosedError || state->closing) {
        return;
    }
    // What the socket took in before the fault is still handled, in turns, before it ends.
    state->farEnd = LinkSocket::End{QStringLiteral("socket_stream_error"), state->socket->errorString()};
    scheduleTurn(state);
}

void LinkReader::onSocketDisconnected(const LinkSocketPtr& state) {
    if (state->destroyed) {
        return;
    }
    if (state->closing) {
        TransferDebugLog::conn(QStringLiteral("socket_done"), state->boundId);
        m_sockets.detach(state);
        m_sockets.destroy(state);
        return;
    }
    if (!state->farEnd) {
        state->farEnd = LinkSocket::End{QStringLiteral("socket_done"), QString()};
    }
    scheduleTurn(state);
}

void LinkReader::logParseFailure(const LinkSocketPtr& state, const LinkLineResult& result) {
    // A peer that sends nothing but unreadable lines would otherwise fill the log at line rate.
    const std::int64_t now = m_options.steadyNow();
    if (state->parseLogsInWindow == 0 || now - state->parseLogWindowStart >= m_options.parseFailureLogWindow.count()) {
        state->parseLogWindowStart = now;
        state->parseLogsInWindow = 0;
    }
    if (state->parseLogsInWindow >= m_options.parseFailureLogsPerWindow) {
        ++state->parseLogsSuppressed;
        return;
    }
    ++state->parseLogsInWindow;
    TransferLogFields fields{{QStringLiteral("error"), *result.error},
                             {QStringLiteral("lineLen"), static_cast<long long>(result.lineLength)}};
    if (state->parseLogsSuppressed > 0) {
        fields.emplace_back(QStringLiteral("suppressed"), static_cast<long long>(state->parseLogsSuppressed));
        state->parseLogsSuppressed = 0;
    }
    TransferDebugLog::conn(QStringLiteral("line_parse_failed"), state->boundId, fields);
    qDebug().noquote() << "Incoming socket line parse failed: " + *result.error;
}

LinkLineContext LinkReader::lineContext(const LinkSocket& state) const {
    return LinkLineContext{m_localPeerId, state.boundId, m_options.idsOrProcess(), m_options.clockOrSystem()};
}

void LinkReader::handleLine(const LinkSocketPtr& state, QByteArray line, bool predecoded) {
    if (!state->boundId.isEmpty() && line.size() >= m_options.offLoopLineBytes &&
        LinkLineFramer::startsMessage(QByteArrayView(line).first(std::min<qsizetype>(line.size(), 64)))) {
        if (predecoded) {
            state->predecoder.reset();
        }
        parseOffLoop(state, std::move(line));
        return;
    }
    const LinkLineContext context = lineContext(*state);
    LinkLineResult result = predecoded ? decodeLinkLine(std::move(line), context, state->predecoder)
                                       : decodeLinkLine(std::move(line), context);
    if (result.error) {
        logParseFailure(state, result);
    }
    m_owner.applyLine(state, std::move(result));
}

void LinkReader::parseOffLoop(const LinkSocketPtr& state, QByteArray line) {
    if (m_parsePool == nullptr) {
        m_parsePool = new QThreadPool(m_context);
        m_parsePool->setMaxThreadCount(1);
        m_parsePool->setExpiryTimeout(5000);
    }
    ++m_offLoopParses;
    state->parsing = true;
    // Its bytes are held until the result is in; what its parse builds is in the parse reserve.
    state->parsingLine = line.size();
    m_lines.parseStarted();
    // The watcher goes with the service; a parse still running then only frees its own line.
    auto* watcher = new QFutureWatcher<LinkParsedLine>(m_context);
    const std::weak_ptr<LinkSocket> weak = state;
    QObject::connect(watcher, &QFutureWatcher<LinkParsedLine>::finished, m_context,
                     [this, watcher, weak, peerId = state->boundId] {
                         watcher->deleteLater();
                         m_lines.parseEnded();
                         const LinkSocketPtr owner = weak.lock();
                         if (owner && !m_disposed) {
                             // Taken, not copied: the packet holds the whole text.
                             resumeAfterParse(owner, peerId, watcher->future().takeResult());
                         }
                     });
    // The line is handed on, not kept by the task: what the parse does not keep of it (a long text
    // stays in its buffer) is freed as the parse ends.
    watcher->setFuture(QtConcurrent::run(m_parsePool, [line = std::move(line)]() mutable {
        return parseLinkLine(std::move(line));
    }));
}

void LinkReader::resumeAfterParse(const LinkSocketPtr& state, const QString& peerId, LinkParsedLine parsed) {
    state->parsing = false;
    state->parsingLine = 0;
    if (state->destroyed) {
        return;
    }
    const auto alive = m_alive.token();
    ++m_readDepth;
    // As the peer it came from when it was read.
    LinkLineContext context = lineContext(*state);
    context.boundPeerId = peerId;
    LinkLineResult result = decodeParsedLinkLine(std::move(parsed), context);
    if (result.error) {
        logParseFailure(state, result);
    }
    m_owner.applyLine(state, std::move(result));
    if (!alive) {
        return;
    }
    --m_readDepth;
    // The rest of the socket (its waiting lines, its unread bytes, its end) in its next turn.
    if (!state->destroyed) {
        accountOpenLine(state);
        scheduleTurn(state);
    }
    if (m_readDepth == 0 && m_owner.eventsWaiting()) {
        m_owner.deliverEvents();
    }
}
