#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Hands a file, a folder or a link to the desktop's opener program and tells whether that
// worked. The opener's exit status decides, however long it takes: a slow opener may still fail
// (one that waits for the program it started answers when that program ends). Targets travel as
// one argument each, never through a shell.
class DesktopOpener final {
public:
    using Done = std::function<void(bool opened)>;
    // Opens one target (an absolute path or a link) and calls back once, on the event loop.
    using Open = std::function<void(const QString& target, Done done)>;

    // The desktop portal on the session bus when it has one, else programs().
    static Open system();
    // The desktop's opener: "xdg-open", else "gio open"; with neither, every target fails.
    static Open programs();
    // Runs `program` with `leadingArguments` and then the target.
    static Open program(QString program, QStringList leadingArguments = {});
};
