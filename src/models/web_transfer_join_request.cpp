#include "models/web_transfer_join_request.h"

namespace {
// A label longer than this is cut so it fits one line of the approval prompt.
constexpr qsizetype kMaxLabelLength = 48;
constexpr qsizetype kCutLabelLength = 45;
} // namespace

QString WebTransferJoinRequest::displayLabel() const {
    const QString agent = userAgent.trimmed();
    if (agent.isEmpty()) return remoteAddress;
    if (agent.size() > kMaxLabelLength) return agent.left(kCutLabelLength) + QStringLiteral("...");
    return agent;
}
