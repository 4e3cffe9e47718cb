#pragma once

#include <QList>
#include <algorithm>

#include "models/date_time.h"

// Newest first; equal times by id so that lists do not jump between rebuilds.
template <typename T, typename TimeOf> void sortNewestFirst(QList<T>& items, TimeOf timeOf) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        const DateTime ta = timeOf(a);
        const DateTime tb = timeOf(b);
        if (ta != tb) {
            return ta > tb;
        }
        return a.id < b.id;
    });
}
