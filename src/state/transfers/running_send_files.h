#pragma once

#include <QStringList>
#include <functional>

#include "state/files/file_message_store.h"

class Transfers;

// The files of running and paused sends, as the cache clearing asks for them; none while the
// transfers are not built yet.
class RunningSendFiles final : public ActiveTransferFiles {
public:
    explicit RunningSendFiles(std::function<const Transfers*()> transfers) : m_transfers(std::move(transfers)) {}

    QStringList filesInUse() const override;

private:
    std::function<const Transfers*()> m_transfers;
};
