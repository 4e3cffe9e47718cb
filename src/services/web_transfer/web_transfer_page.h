#pragma once

#include <QByteArray>
#include <QString>

// The two pages of the browser-transfer server (UTF-8 HTML).
namespace WebTransferPage {

// The working page for a session code: shows the code and drives the JSON API.
QByteArray joinPageHtml(const QString& code);
// The page for "/", "/s/" and every code that is not the current one.
QByteArray invalidSessionPageHtml();

} // namespace WebTransferPage
