/*
 * Splits a text into pieces and publishes the text and its piece boundaries together in one model
 * reset. A text of up to 65,536 characters is split at once; a longer one, or one kept in a file,
 * goes to a QtConcurrent worker whose result comes back through a QFutureWatcher owned by the
 * model. Each new request raises `m_generation`, and a result begun under an older number is
 * dropped, so the latest request wins.
 */
#include "app/views/long_text_model.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <optional>
#include <utility>

#include "state/history/long_text_store.h"

namespace {

// Where a piece that may reach `limit` ends: after the last line break, else the last space, in
// the window before it; else at the limit (never inside a surrogate pair).
qsizetype pieceEnd(const QString& text, qsizetype start, qsizetype limit) {
    if (limit >= text.size()) {
        return text.size();
    }
    // From start 0 with a limit of 2000 the floor is 1800, so a piece ends between 1801 and 2000.
    // A line break at index 1899 gives 1900: the break stays with the piece it ends.
    const qsizetype floor = std::max(start + 1, limit - LongTextModel::kBreakWindow);
    for (qsizetype i = limit; i > floor; --i) {
        if (text.at(i - 1) == QLatin1Char('\n')) {
            return i;
        }
    }
    for (qsizetype i = limit; i > floor; --i) {
        if (text.at(i - 1).isSpace()) {
            return i;
        }
    }
    return text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
}

} // namespace

void LongTextModel::setText(const QString& text) {
    // Raised for short texts too, so a worker still busy with an earlier request can no longer
    // replace this one.
    ++m_generation;
    if (text.size() <= kSplitOnLoopChars) {
        setLoading(false);
        show(text);
        return;
    }
    setLoading(true);
    show(LongTextStore::startOf(text, kSplitOnLoopChars));
    showWhenSplit(QtConcurrent::run([text]() -> Split { return std::make_pair(text, pieceStarts(text)); }));
}

void LongTextModel::loadFile(const QString& path) {
    ++m_generation;
    setLoading(true);
    // A kept text runs to many megabytes: the worker that reads it also finds its pieces.
    showWhenSplit(QtConcurrent::run([path]() -> Split {
        std::optional<QString> text = LongTextStore::readFile(path);
        if (!text) {
            return std::nullopt;
        }
        QList<qsizetype> starts = pieceStarts(*text);
        return std::make_pair(std::move(*text), std::move(starts));
    }));
}

void LongTextModel::showWhenSplit(QFuture<Split> splitting) {
    const quint64 generation = m_generation;
    auto* watcher = new QFutureWatcher<Split>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation]() {
        watcher->deleteLater();
        // Left before the loading flag is touched: that flag now belongs to the newer request.
        if (generation != m_generation) {
            return;
        }
        Split split = watcher->result();
        setLoading(false);
        if (split) {
            show(std::move(split->first), std::move(split->second));
        }
    });
    // Set after the connection, so the end of an already finished future is not missed.
    watcher->setFuture(std::move(splitting));
}

void LongTextModel::setLoading(bool loading) {
    if (m_loading != loading) {
        m_loading = loading;
        emit loadingChanged();
    }
}

QList<qsizetype> LongTextModel::pieceStarts(const QString& text) {
    QList<qsizetype> starts;
    // Without any break, 4500 characters give the starts 0, 2000 and 4000; an empty text gives
    // none.
    for (qsizetype start = 0; start < text.size();) {
        starts.append(start);
        start = pieceEnd(text, start, start + kPieceChars);
    }
    return starts;
}

void LongTextModel::show(const QString& text) {
    if (text == m_text && !m_starts.isEmpty()) {
        return;
    }
    show(text, pieceStarts(text));
}

void LongTextModel::show(QString text, QList<qsizetype> starts) {
    beginResetModel();
    m_text = std::move(text);
    m_starts = std::move(starts);
    endResetModel();
    emit textChanged();
}

QString LongTextModel::piece(int index) const {
    if (index < 0 || index >= count()) {
        return {};
    }
    const qsizetype start = m_starts[index];
    const qsizetype end = index + 1 < count() ? m_starts[index + 1] : m_text.size();
    return m_text.mid(start, end - start);
}

QVariant LongTextModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != PieceRole) {
        return {};
    }
    return piece(index.row());
}
