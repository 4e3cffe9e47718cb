#pragma once

#include <QAbstractListModel>
#include <QFuture>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// A long text as a list of pieces, for a read-only view that lays out only the pieces it shows:
// opening a text of any length costs one pass to find the piece boundaries (for a text kept in a
// file, on the worker that reads it), never a layout of the whole. Made in QML as "LongTextModel".
// Not final: QML makes its instances through a subclass.
class LongTextModel : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LongTextModel)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int count READ count NOTIFY textChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    static constexpr qsizetype kPieceChars = 2000; // one delegate's layout, well under a frame
    static constexpr qsizetype kBreakWindow = 200; // a piece ends at a line or word break this near its end
    // A longer text (one kept whole by an older history runs to millions of characters) is split
    // on a worker, showing its start meanwhile.
    static constexpr qsizetype kSplitOnLoopChars = 65'536;

    enum Role { PieceRole = Qt::UserRole + 1 };

    explicit LongTextModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    QString text() const { return m_text; }
    // Also drops a file still being read or a text still being split.
    void setText(const QString& text);
    // Shows the text kept in a file once a worker has read it; until then, and when it cannot be
    // read, the text set before (its start).
    Q_INVOKABLE void loadFile(const QString& path);
    bool loading() const { return m_loading; }
    int count() const { return static_cast<int>(m_starts.size()); }
    QString piece(int index) const;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return {{PieceRole, "piece"}}; }

    // Where each piece of the text begins: one pass over the text.
    static QList<qsizetype> pieceStarts(const QString& text);

signals:
    void textChanged();
    void loadingChanged();

private:
    using Split = std::optional<std::pair<QString, QList<qsizetype>>>;
    // Shows what the worker gives once it ends, unless another text was set meanwhile.
    void showWhenSplit(QFuture<Split> splitting);
    void show(const QString& text);
    void show(QString text, QList<qsizetype> starts);
    void setLoading(bool loading);

    QString m_text;
    QList<qsizetype> m_starts; // where each piece begins
    quint64 m_generation = 0;  // a read that ends after a newer text is dropped
    bool m_loading = false;
};
