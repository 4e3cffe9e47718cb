/*
 * Reduces an error to a type name and a text, and decides from those words whether it merely
 * describes a failing network connection. The overloads for exceptions and exception pointers go
 * through describe and end in the same text match, which tries type words, then phrases, then
 * error numbers. recordError applies this filter before it asks whether the backend is ready.
 */
#include "services/device/crash_reporting_service.h"

#include <array>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

// Entries must be lower case: the text is lower-cased before matching, so a capital letter here
// would never be found.
constexpr std::array<const char*, 5> kNetworkTypeWords = {
    "socketexception", "handshakeexception", "tlsexception", "httpexception", "clientexception",
};

// Matched as substrings, so a short entry covers longer ones: "timed out" also catches "connection
// timed out".
constexpr std::array<const char*, 19> kNetworkPhrases = {
    "network is unreachable",
    "network unreachable",
    "send failed",
    "connection reset by peer",
    "connection reset",
    "bad file descriptor",
    "connection refused",
    "broken pipe",
    "software caused connection abort",
    "no route to host",
    "network is down",
    "socket is not connected",
    "connection abort",
    "host is down",
    "connection timed out",
    "timed out",
    "failed host lookup",
    "write failed",
    "read failed",
};

// Error numbers of lost or failing connections across the platforms this system talks to. They
// are matched as whole numbers: "errno = 9" must not take "errno = 98" (address in use).
constexpr std::array<int, 15> kNetworkErrnos = {9, 32, 51, 54, 57, 60, 61, 64, 65, 101, 104, 107, 110, 111, 113};

// For number 9 and the text "errno = 98, errno = 9", the first hit is followed by the digit 8, so
// the search goes on one character later; the second hit ends the text and gives true.
bool containsWholeErrno(const QString& text, int number) {
    const QString phrase = QStringLiteral("errno = %1").arg(number);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(phrase, from);
        if (at < 0) return false;
        const qsizetype end = at + phrase.size();
        // The end of the text is tested first, so at() is not asked for a position past it.
        if (end >= text.size() || !text.at(end).isDigit()) return true;
        from = at + 1;
    }
}

QString demangled(const char* name) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer that the caller must release with free; when it
    // fails, the raw name is used instead.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

} // namespace

QCoro::Task<> CrashReportingService::enable() {
    if (!_ready()) co_return;
    // No backend is linked into this build; there is nothing to switch on.
}

QCoro::Task<> CrashReportingService::recordError(std::exception_ptr error) {
    const ErrorDescription description = describe(error);
    QCoro::Task<> recording = recordError(description.typeName, description.text);
    co_await recording;
}

QCoro::Task<> CrashReportingService::recordError(QString typeName, QString text) {
    if (isIgnorableNetworkError(typeName, text)) co_return;
    if (!_ready()) co_return;
    // No backend is linked into this build; a ready backend would take the error here.
}

bool CrashReportingService::isIgnorableNetworkError(const QString& typeName, const QString& text) {
    return _looksLikeIgnorableNetworkText((typeName + QLatin1Char(' ') + text).toLower());
}

bool CrashReportingService::isIgnorableNetworkError(const std::exception& error) {
    const ErrorDescription description = describe(error);
    return isIgnorableNetworkError(description.typeName, description.text);
}

bool CrashReportingService::isIgnorableNetworkError(const std::exception_ptr& error) {
    const ErrorDescription description = describe(error);
    return isIgnorableNetworkError(description.typeName, description.text);
}

bool CrashReportingService::_looksLikeIgnorableNetworkText(const QString& text) {
    for (const char* word : kNetworkTypeWords) {
        if (text.contains(QLatin1String(word))) return true;
    }
    for (const char* phrase : kNetworkPhrases) {
        if (text.contains(QLatin1String(phrase))) return true;
    }
    for (const int number : kNetworkErrnos) {
        if (containsWholeErrno(text, number)) return true;
    }
    return false;
}

bool CrashReportingService::_ready() {
    // Nothing in this system initialises the app-services backend.
    return false;
}

CrashReportingService::ErrorDescription CrashReportingService::describe(const std::exception& error) {
    // typeid on a reference to a polymorphic type gives the dynamic type, so a derived exception
    // is named as itself and not as std::exception.
    return {demangled(typeid(error).name()), QString::fromUtf8(error.what())};
}

CrashReportingService::ErrorDescription CrashReportingService::describe(const std::exception_ptr& error) {
    // rethrow_exception requires a non-null pointer; an empty one yields an empty description,
    // which matches no network word.
    if (!error) return {};
    try {
        // An exception_ptr does not expose what it holds, so it is thrown again to let the
        // handlers sort it by type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return {QStringLiteral("unknown"), {}};
    }
}
