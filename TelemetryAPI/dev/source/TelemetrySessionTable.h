#pragma once
// The open sessions of one kind, by content id (exact byte-wise match). Metric methods of any
// thread look a session up, change it and record its event while they hold the table, so two
// events of one session never interleave; tables of different kinds never block each other.

#include "support/allocator/YarroSTL.h"

#include <memory>
#include <mutex>
#include <new>

namespace VelmarTelemetry {

template <class Record>
class TelemetrySessionTable {
    using Sessions = YarroSTL::map<YarroSTL::string8, std::unique_ptr<Record>>;

public:
    // Holds the table's lock for as long as it lives.
    class Access {
    public:
        explicit Access(TelemetrySessionTable& table) : m_guard(table.m_lock), m_sessions(table.m_sessions) {}
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

        Record* find(const YarroSTL::string8& contentId) const
        {
            const auto it = m_sessions.find(contentId);
            return it == m_sessions.end() ? nullptr : it->second.get();
        }

        // Replaces any session of the content id; null when no record could be had, and then the
        // table keeps no session of that id.
        Record* create(const YarroSTL::string8& contentId)
        {
            m_sessions.erase(contentId);
            std::unique_ptr<Record> record(new (std::nothrow) Record(contentId));
            Record* created = record.get();
            if (created)
                m_sessions.emplace(contentId, std::move(record));
            return created;
        }

        void remove(const YarroSTL::string8& contentId) { m_sessions.erase(contentId); }

    private:
        std::lock_guard<std::mutex> m_guard;
        Sessions& m_sessions;
    };

    TelemetrySessionTable() = default;
    TelemetrySessionTable(const TelemetrySessionTable&) = delete;
    TelemetrySessionTable& operator=(const TelemetrySessionTable&) = delete;

private:
    std::mutex m_lock;
    Sessions m_sessions;
};

} // namespace VelmarTelemetry
