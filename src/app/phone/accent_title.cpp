#include "app/phone/accent_title.h"

#include <QTextBoundaryFinder>

namespace AccentTitle {

int accentStart(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int start = static_cast<int>(text.size());
    for (int i = 0; i < kAccentClusters; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous <= 0) {
            return static_cast<int>(text.size()); // the whole title is that short: nothing stands out
        }
        start = static_cast<int>(previous);
    }
    return start;
}

} // namespace AccentTitle
