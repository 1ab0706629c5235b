#pragma once
// Records the telemetry events recorded through the process-wide interface while it lives, with
// their text attributes and the raw value bytes of every attribute.

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TelemetryRecorder : public ITelemetryEventListener {
public:
    struct Event {
        std::string codes; // "MODULE/GROUP/STRING"
        std::map<std::string, std::string> texts;
        std::map<std::string, std::string> raw; // the value bytes, for number attributes

        // A number attribute (little-endian, of the record's own width); 0 when absent.
        std::uint64_t number(const std::string& name) const
        {
            const auto found = raw.find(name);
            std::uint64_t value = 0;
            if (found != raw.end())
                for (std::size_t i = found->second.size(); i-- > 0;)
                    value = (value << 8) | static_cast<std::uint8_t>(found->second[i]);
            return value;
        }
    };

    TelemetryRecorder() { GetTelemetryInterface()->addEventListener(this); }
    ~TelemetryRecorder() override { GetTelemetryInterface()->removeEventListener(this); }
    TelemetryRecorder(const TelemetryRecorder&) = delete;
    TelemetryRecorder& operator=(const TelemetryRecorder&) = delete;

    void onTelemetryEvent(std::uint64_t, const char* moduleCode, const char* groupCode, const char* stringCode,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) override
    {
        Event event;
        event.codes = std::string(moduleCode) + "/" + groupCode + "/" + stringCode;
        for (const auto& attribute : attributes) {
            // A record: type and length (32-bit little-endian), a further word, then the value.
            const std::uint8_t* record = attribute.second;
            std::uint32_t length = 0;
            for (int i = 3; i >= 0; --i)
                length = (length << 8) | record[4 + i];
            const char* value = reinterpret_cast<const char*>(record + VelmarTelemetry::TelemetryEvent::kRecordHeaderSize);
            event.texts[attribute.first.c_str()] = std::string(value, strnlen(value, length));
            event.raw[attribute.first.c_str()] = std::string(value, length);
        }
        std::lock_guard<std::mutex> lock(mLock);
        mEvents.push_back(event);
    }

    std::vector<Event> take()
    {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<Event> events;
        events.swap(mEvents);
        return events;
    }

private:
    std::mutex mLock;
    std::vector<Event> mEvents;
};
