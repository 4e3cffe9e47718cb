#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Hands a file, a folder or a link to the desktop's opener program and tells whether that
// worked. The opener's exit status decides; one still running after a while has started the
// program that shows the item in its place (openers that wait for it), which counts as done.
// Targets travel as one argument each, never through a shell.
class DesktopOpener final {
public:
    using Done = std::function<void(bool opened)>;
    // Opens one target (an absolute path or a link) and calls back once, on the event loop.
    using Open = std::function<void(const QString& target, Done done)>;

    // How long an opener may run before it counts as having started its program: the usual
    // openers answer within a second, while a few wait for the program they started to end.
    static constexpr int kSettleMs = 4000;

    // The desktop's opener: "xdg-open", else "gio open"; with neither, every target fails.
    static Open system();
    // Runs `program` with `leadingArguments` and then the target.
    static Open program(QString program, QStringList leadingArguments = {}, int settleMs = kSettleMs);
};
