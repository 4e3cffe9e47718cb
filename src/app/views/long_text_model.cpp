#include "app/views/long_text_model.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <optional>

#include "state/history/long_text_store.h"

namespace {

// Where a piece that may reach `limit` ends: after the last line break, else the last space, in
// the window before it; else at the limit (never inside a surrogate pair).
qsizetype pieceEnd(const QString& text, qsizetype start, qsizetype limit) {
    if (limit >= text.size()) {
        return text.size();
    }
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
    ++m_generation;
    setLoading(false);
    show(text);
}

void LongTextModel::loadFile(const QString& path) {
    const quint64 generation = ++m_generation;
    setLoading(true);
    auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation]() {
        watcher->deleteLater();
        if (generation != m_generation) {
            return;
        }
        const std::optional<QString> text = watcher->result();
        setLoading(false);
        if (text) {
            show(*text);
        }
    });
    watcher->setFuture(QtConcurrent::run([path]() { return LongTextStore::readFile(path); }));
}

void LongTextModel::setLoading(bool loading) {
    if (m_loading != loading) {
        m_loading = loading;
        emit loadingChanged();
    }
}

void LongTextModel::show(const QString& text) {
    if (text == m_text && !m_starts.isEmpty()) {
        return;
    }
    beginResetModel();
    m_text = text;
    m_starts.clear();
    for (qsizetype start = 0; start < m_text.size();) {
        m_starts.append(start);
        start = pieceEnd(m_text, start, start + kPieceChars);
    }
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
