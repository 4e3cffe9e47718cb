#pragma once

#include <exception>

#include <QString>

#include <qcoro/qcorotask.h>

// Crash collection and error hand-over to the app-services backend. This system never
// initialises that backend, so both operations end after their checks; errors that only describe
// a lost or failing network connection are never reported in any case.
class CrashReportingService final {
public:
    CrashReportingService() = delete;

    // Awaited by the entry point before the first view is built. Never fails.
    static QCoro::Task<> enable();
    // An uncaught error. Never fails.
    static QCoro::Task<> recordError(std::exception_ptr error);
    static QCoro::Task<> recordError(QString typeName, QString text);

    static bool isIgnorableNetworkError(const QString& typeName, const QString& text);
    static bool isIgnorableNetworkError(const std::exception& error);
    static bool isIgnorableNetworkError(const std::exception_ptr& error);

    // The text that is matched: the type name, a space and the error's text, lower-cased.
    static bool _looksLikeIgnorableNetworkText(const QString& text);
    // Whether the backend has an app; both wrappers ask on every call.
    static bool _ready();

    // The readable (demangled) type name and the text of an error.
    struct ErrorDescription {
        QString typeName;
        QString text;
    };
    static ErrorDescription describe(const std::exception& error);
    static ErrorDescription describe(const std::exception_ptr& error);
};
