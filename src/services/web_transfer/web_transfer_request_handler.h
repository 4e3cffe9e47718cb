#pragma once

#include <QByteArray>
#include <QString>

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include "services/web_transfer/mhd_loop_server.h"
#include "services/web_transfer/web_transfer_guess_limiter.h"

class WebTransferSessionAccess;
class Clock;

// The routes of the browser-transfer server: the pages, the JSON API, uploads streamed into the
// incoming folder and downloads streamed from disk. Reads and changes the session's state
// only through the access the session hands it.
class WebTransferRequestHandler {
public:
    WebTransferRequestHandler(WebTransferSessionAccess& session, const Clock& clock,
                              WebTransferGuessLimiter::Limits guessLimits, qint64 freeSpaceReserveBytes);
    ~WebTransferRequestHandler();
    WebTransferRequestHandler(const WebTransferRequestHandler&) = delete;
    WebTransferRequestHandler& operator=(const WebTransferRequestHandler&) = delete;

    MhdLoopServer::Handlers handlers();
    // A new session forgets the failed guesses of the previous one.
    void sessionStarted() { m_guesses.clear(); }

    struct Request;

private:
    MHD_Result access(MHD_Connection* connection, const char* url, const char* method, const char* uploadData,
                      size_t* uploadDataSize, void** state);
    void completed(MHD_Connection* connection, void** state, MHD_RequestTerminationCode code);

    MHD_Result route(MHD_Connection* connection, const QByteArray& path, const QByteArray& method, Request& request);
    MHD_Result servePage(MHD_Connection* connection, const QByteArray& path);
    MHD_Result handleApi(MHD_Connection* connection, const QByteArray& path, const QByteArray& method,
                         Request& request);
    MHD_Result handleJoin(MHD_Connection* connection);
    MHD_Result beginUpload(MHD_Connection* connection, Request& request);
    void receiveUpload(Request& request, const char* data, size_t size);
    MHD_Result finishUpload(MHD_Connection* connection, Request& request);
    MHD_Result handleDownload(MHD_Connection* connection, const QString& id);

    bool isCurrentCode(const QByteArray& given) const;
    bool hasFreeSpace(const QString& folder, qint64 moreBytes) const;

    WebTransferSessionAccess& m_session;
    const Clock& m_clock;
    qint64 m_freeSpaceReserveBytes;
    WebTransferGuessLimiter m_guesses;
};
