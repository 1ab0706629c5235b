#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "support/stdc/Time.h"

KairoTelemetryAPI::KairoTelemetryAPI()
    : m_applicationStartMs(Yarro::StdC::GetTimeNanoseconds() / 1000000u), m_locale("not_set")
{
}

KairoTelemetryAPI::~KairoTelemetryAPI() = default;

YarroSTL::string8 KairoTelemetryAPI::localeText() const
{
    std::lock_guard<std::mutex> guard(m_localeLock);
    return m_locale;
}
