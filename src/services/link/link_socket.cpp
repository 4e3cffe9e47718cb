/*
 * Looks for unhandled input in the pending lines, Qt's buffer and, on Linux, the kernel.
 */
#include "services/link/link_socket.h"

#include <QTcpSocket>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#endif

bool LinkSocket::hasUnreadBytes() const {
    if (!pendingLines.empty() || socket->bytesAvailable() > 0) {
        return true;
    }
#ifdef Q_OS_LINUX
    char byte = 0;
    const qintptr descriptor = socket->socketDescriptor();
    // Peeking consumes nothing; 0 (end of stream) and -1 (nothing waiting, or an error) both count
    // as no bytes.
    return descriptor >= 0 && ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
#else
    return false;
#endif
}
