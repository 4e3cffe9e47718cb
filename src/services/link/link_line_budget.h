#pragma once

#include <QtGlobal>

#include "services/link/link_socket.h"

struct LinkServiceOptions;

// What lines take in memory over all links: unfinished and unhandled lines as held, and what
// parsing the largest open or waiting "message" line will build. Only counts; the reader decides
// which link ends when the lines are over the budget.
class LinkLineBudget final {
public:
    explicit LinkLineBudget(const LinkServiceOptions& options);
    LinkLineBudget(const LinkLineBudget&) = delete;
    LinkLineBudget& operator=(const LinkLineBudget&) = delete;

    // Counts the socket's lines as they are now.
    void count(LinkSocket& socket);
    // The socket is gone: nothing of it counts any more.
    void release(LinkSocket& socket);
    // A long line went to the worker; its result came back.
    void parseStarted() { ++m_parsingLines; }
    void parseEnded() { --m_parsingLines; }

    // The lines of `all` take more than the budget.
    bool over(const LinkSocketSet& all) const;
    // The link whose unfinished line is largest, of those not ending; none when no line is open.
    static LinkSocketPtr largestOpenLine(const LinkSocketSet& all);

    // The bytes of lines held over all links, without the parse reserve.
    qsizetype openBytes() const { return m_openLineBytes; }
    // What parsing the largest open or waiting message line will build.
    qsizetype parseReserve(const LinkSocketSet& all) const;

private:
    void countMessageLine(LinkSocket& socket, qsizetype bytes);
    static qsizetype heldLineBytes(const LinkSocket& socket);

    const qsizetype m_maxBytes;
    const qsizetype m_maxOtherLine;
    qsizetype m_openLineBytes = 0;
    int m_openMessageLines = 0; // sockets whose open line is a large "message"
    int m_parsingLines = 0;     // long lines handed to the worker whose result is not in yet
};
