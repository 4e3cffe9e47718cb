#pragma once

#include <QWidget>

class BinaryMessenger;

// The root view of the app library.
class NimbraApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NimbraApp)

public:
    NimbraApp(BinaryMessenger& messenger, QWidget* parent = nullptr);
    ~NimbraApp() override;

    BinaryMessenger& messenger() const { return m_messenger; }

private:
    BinaryMessenger& m_messenger;
};
