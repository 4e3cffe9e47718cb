/*
 * Looks the transfers up anew on each call; an empty getter or a null result gives an empty list.
 */
#include "state/transfers/running_send_files.h"

#include "state/transfers/transfers.h"

QStringList RunningSendFiles::filesInUse() const {
    const Transfers* transfers = m_transfers ? m_transfers() : nullptr;
    return transfers ? transfers->filesInUse() : QStringList();
}
