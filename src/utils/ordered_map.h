#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A map from text to value that remembers the order keys were first inserted; several identity
// rules take "the first id in map order".
template <typename V> class OrderedMap {
public:
    bool contains(const QString& key) const { return m_values.contains(key); }
    qsizetype size() const { return m_keys.size(); }
    bool isEmpty() const { return m_keys.isEmpty(); }
    const QStringList& keys() const { return m_keys; }

    V value(const QString& key, const V& fallback = V()) const { return m_values.value(key, fallback); }
    const V* find(const QString& key) const {
        const auto it = m_values.constFind(key);
        return it == m_values.cend() ? nullptr : &it.value();
    }
    V* find(const QString& key) {
        const auto it = m_values.find(key);
        return it == m_values.end() ? nullptr : &it.value();
    }
    // The value of the key; a new key goes to the end with a default value.
    V& operator[](const QString& key) {
        if (!m_values.contains(key)) {
            m_keys.append(key);
        }
        return m_values[key];
    }
    void insert(const QString& key, V value) { (*this)[key] = std::move(value); }
    bool remove(const QString& key) {
        if (!m_values.remove(key)) {
            return false;
        }
        m_keys.removeOne(key);
        return true;
    }
    V take(const QString& key) {
        V value = m_values.take(key);
        m_keys.removeOne(key);
        return value;
    }
    void clear() {
        m_keys.clear();
        m_values.clear();
    }
    QList<V> values() const {
        QList<V> result;
        result.reserve(m_keys.size());
        for (const QString& key : m_keys) {
            result.append(m_values.value(key));
        }
        return result;
    }

    bool operator==(const OrderedMap&) const = default;

private:
    QStringList m_keys;
    QHash<QString, V> m_values;
};
