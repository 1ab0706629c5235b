#pragma once
// A process-wide two-way table between an enumeration and its wire words: one hash per map type.
// Each table is filled once by its accessor and may be read (and, for the friends' profiles,
// written) from any thread, so every operation takes the map type's lock.

#include <QHash>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

template <typename Map, typename Key, typename Value>
class PropertiesMap {
public:
    static void add(const Key& key, const Value& value)
    {
        QWriteLocker lock(&m_Lock);
        m_Hash.insert(key, value);
    }
    // An empty value for a key that is not there.
    static Value name(const Key& key)
    {
        QReadLocker lock(&m_Lock);
        return m_Hash.value(key);
    }
    static bool exists(const Key& key)
    {
        QReadLocker lock(&m_Lock);
        return m_Hash.contains(key);
    }
    static bool valExists(const Value& value)
    {
        QReadLocker lock(&m_Lock);
        for (auto entry = m_Hash.constBegin(); entry != m_Hash.constEnd(); ++entry)
            if (entry.value() == value)
                return true;
        return false;
    }
    // The first key with the value in hash order; the key type's zero value when none has it.
    static Key keyForValue(const Value& value)
    {
        QReadLocker lock(&m_Lock);
        for (auto entry = m_Hash.constBegin(); entry != m_Hash.constEnd(); ++entry)
            if (entry.value() == value)
                return entry.key();
        return Key();
    }
    static int count()
    {
        QReadLocker lock(&m_Lock);
        return m_Hash.size();
    }

private:
    static QHash<Key, Value> m_Hash;
    static QReadWriteLock m_Lock;
};

template <typename Map, typename Key, typename Value>
QHash<Key, Value> PropertiesMap<Map, Key, Value>::m_Hash;
template <typename Map, typename Key, typename Value>
QReadWriteLock PropertiesMap<Map, Key, Value>::m_Lock;
