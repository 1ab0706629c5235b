#include "TelemetryAPI/dev/source/TelemetryCensorWords.h"

#include <mutex>

namespace VelmarTelemetry {

namespace {
struct CensorWordStore {
    std::mutex lock;
    CensorWords words;
};

CensorWordStore& store()
{
    static CensorWordStore instance;
    return instance;
}
} // namespace

CensorWords getTelemetryCensorWords(Velmar::ILogger*)
{
    CensorWordStore& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.words;
}

void setTelemetryCensorWords(const CensorWords& words)
{
    CensorWordStore& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    s.words = words;
}

} // namespace VelmarTelemetry
