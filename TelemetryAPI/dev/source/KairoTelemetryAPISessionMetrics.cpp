// The metric methods of game, install and download sessions: each holds its session table from the
// lookup to the capture of its event, so the events of one session keep their order.

#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "TelemetryAPI/dev/source/TelemetryEscape.h"
#include "TelemetryAPI/dev/source/metrics/MetricArguments.h"
#include "TelemetryAPI/dev/source/metrics/MetricClock.h"
#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"

#include <cstring>

using namespace VelmarTelemetry;

namespace {

using GameSessions = TelemetrySessionTable<TelemetrySession>::Access;
using InstallSessions = TelemetrySessionTable<TelemetrySession>::Access;
using DownloadSessions = TelemetrySessionTable<TelemetryDownloadSession>::Access;

// A download error job that is reported even when its download never started.
constexpr int kUnsessionedDownloadErrorJob = 0x20005;

std::uint32_t secondsSince(std::uint32_t start)
{
    return static_cast<std::uint32_t>(MetricNowSeconds() - start);
}

// Download URLs carry access tokens in their query values; events keep which items were there.
YarroSTL::string8 urlForEvent(const char* url)
{
    return WithoutQueryValues(url);
}

} // namespace

void KairoTelemetryAPI::Metric_GAME_SESSION_START(const char* ctid, const char* ltyp, const char* addx, const char* gmvs,
                                                  bool nvgs, bool lapy, bool sbac, bool sdsi, bool sben)
{
    // 1.
    if (!ctid)
        return;
    GameSessions sessions(m_gameSessions);
    const TelemetrySession* session = sessions.create(ctid);
    if (!session)
        return;
    YarroSTL::string8 gameSource;
    // 2.
    if (const std::optional<PendingLaunch> launch = exchangePendingLaunch(m_pendingAlternateSoftwareIdLaunch, {})) {
        if (launch->contentId != ctid) {
            CaptureTelemetryData(MetricTypeLists::Metric_GAME_SESSION_START_2, MetricIdOf::Metric_GAME_SESSION_START_2,
                                 MetricCategoryOf::Metric_GAME_SESSION_START_2, launch->source.c_str(), "software_id",
                                 "Game Never Launched", launch->contentId.c_str());
        } else {
            gameSource = launch->source;
            m_gameLaunchSource = LaunchSourceSoftwareId;
        }
    }
    // 3.
    if (const std::optional<PendingLaunch> launch = exchangePendingLaunch(m_pendingSdkLaunch, {})) {
        if (launch->contentId != ctid) {
            CaptureTelemetryData(MetricTypeLists::Metric_GAME_SESSION_START_3, MetricIdOf::Metric_GAME_SESSION_START_3,
                                 MetricCategoryOf::Metric_GAME_SESSION_START_3, launch->source.c_str(),
                                 launch->contentId.c_str(), "Game Never Launched");
        } else {
            gameSource = launch->source;
            m_gameLaunchSource = LaunchSourceSdk;
        }
    }
    // 4.
    CaptureTelemetryData(MetricTypeLists::Metric_GAME_SESSION_START, MetricIdOf::Metric_GAME_SESSION_START,
                         MetricCategoryOf::Metric_GAME_SESSION_START, session->sessionId, gameSource.c_str(), ctid,
                         metricFlag(nvgs), ltyp, LaunchSourceName(m_gameLaunchSource.load()), addx, gmvs,
                         TriStateName(getUnderage()), metricFlag(lapy), metricFlag(sbac), metricFlag(sdsi), metricFlag(sben));
    m_gameLaunchSource = LaunchSourceUnknown;
}

void KairoTelemetryAPI::Metric_GAME_SESSION_END(const char* ctid, int code, bool nvgs, bool lapy, bool sbac, bool sdsi,
                                                bool sben)
{
    GameSessions sessions(m_gameSessions);
    const TelemetrySession* session = sessions.find(MetricText(ctid));
    if (!session)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_GAME_SESSION_END, MetricIdOf::Metric_GAME_SESSION_END,
                         MetricCategoryOf::Metric_GAME_SESSION_END, session->sessionId,
                         secondsSince(session->startTime), session->contentId.c_str(), metricFlag(nvgs),
                         static_cast<std::int32_t>(code), TriStateName(getUnderage()), metricFlag(lapy), metricFlag(sbac),
                         metricFlag(sdsi), metricFlag(sben));
    sessions.remove(session->contentId);
}

void KairoTelemetryAPI::Metric_LUMO_BROWSER_MAPP(const char* ctid)
{
    GameSessions sessions(m_gameSessions);
    if (const TelemetrySession* session = sessions.find(MetricText(ctid))) {
        CaptureTelemetryData(MetricTypeLists::Metric_LUMO_BROWSER_MAPP, MetricIdOf::Metric_LUMO_BROWSER_MAPP,
                             MetricCategoryOf::Metric_LUMO_BROWSER_MAPP, session->contentId.c_str(),
                             session->sessionId);
    }
}

void KairoTelemetryAPI::Metric_GAME_INSTALL_START(const char* ctid, const char* dtyp)
{
    InstallSessions sessions(m_installSessions);
    const YarroSTL::string8 contentId(MetricText(ctid));
    if (sessions.find(contentId) || !sessions.create(contentId))
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_GAME_INSTALL_START, MetricIdOf::Metric_GAME_INSTALL_START,
                         MetricCategoryOf::Metric_GAME_INSTALL_START, contentId.c_str(), dtyp);
}

void KairoTelemetryAPI::Metric_GAME_INSTALL_SUCCESS(const char* ctid, const char* dtyp)
{
    InstallSessions sessions(m_installSessions);
    const YarroSTL::string8 contentId(MetricText(ctid));
    if (!sessions.find(contentId))
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_GAME_INSTALL_SUCCESS, MetricIdOf::Metric_GAME_INSTALL_SUCCESS,
                         MetricCategoryOf::Metric_GAME_INSTALL_SUCCESS, contentId.c_str(), dtyp);
    sessions.remove(contentId);
}

void KairoTelemetryAPI::Metric_GAME_INSTALL_ERROR(const char* ctid, const char* dtyp, const char* type, int code)
{
    InstallSessions sessions(m_installSessions);
    const YarroSTL::string8 contentId(MetricText(ctid));
    if (!sessions.find(contentId))
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_GAME_INSTALL_ERROR, MetricIdOf::Metric_GAME_INSTALL_ERROR,
                         MetricCategoryOf::Metric_GAME_INSTALL_ERROR, contentId.c_str(), dtyp, type,
                         static_cast<std::int32_t>(code));
    sessions.remove(contentId);
}

void KairoTelemetryAPI::Metric_DL_START(const char* envt, const char* ctid, const char* stst, const char* ctty,
                                        const char* dtyp, const char* link, std::uint64_t byte, const char* ptch,
                                        const char* tpth, bool syml, bool ndip, const char* plod)
{
    DownloadSessions sessions(m_downloadSessions);
    const YarroSTL::string8 contentId(MetricText(ctid));
    TelemetryDownloadSession* session = sessions.find(contentId);
    if (!session) {
        session = sessions.create(contentId);
        if (!session)
            return;
        session->startStatus = MetricText(stst);
    }
    if (std::strcmp(MetricText(envt), "production") != 0)
        session->environment = MetricText(envt);
    session->contentType = MetricText(ctty);
    session->downloadType = MetricText(dtyp);
    session->url = urlForEvent(link);
    session->byteCount = byte;
    session->bitRate = 0;
    session->patch = MetricText(ptch);
    session->firstFlag = syml ? 1 : 0;
    session->secondFlag = ndip ? 1 : 0;
    const YarroSTL::string8 path = JsonEscape(MetricText(tpth));
    CaptureTelemetryData(MetricTypeLists::Metric_DL_START, MetricIdOf::Metric_DL_START, MetricCategoryOf::Metric_DL_START,
                         session->environment.c_str(), static_cast<std::uint64_t>(session->startTime),
                         session->startStatus.c_str(), dtyp, contentId.c_str(), ctty, session->url.c_str(),
                         session->patch.c_str(), static_cast<std::uint32_t>(session->secondFlag), path.c_str(), plod);
}

namespace {

// The end of a download as DL_SUCCESS, DL_CANCEL and DL_DYNAMIC_PLAYABLE record it.
void recordDownloadEnd(KairoTelemetryAPI& api, const TelemetryDataFormatTypes* types, std::uint32_t id,
                       std::uint32_t category, const TelemetryDownloadSession& session, const char* enst,
                       const char* plod)
{
    const std::uint64_t endt = session.startTime + static_cast<std::uint64_t>(secondsSince(session.startTime));
    api.CaptureTelemetryData(types, id, category, session.environment.c_str(),
                             static_cast<std::uint64_t>(session.startTime), session.startStatus.c_str(), endt, enst,
                             session.downloadType.c_str(), session.byteCount, session.bitRate,
                             session.contentId.c_str(), session.contentType.c_str(), session.url.c_str(),
                             session.patch.c_str(), static_cast<std::uint32_t>(session.secondFlag), plod);
}

} // namespace

void KairoTelemetryAPI::Metric_DL_SUCCESS(const char* ctid, const char* plod)
{
    DownloadSessions sessions(m_downloadSessions);
    if (const TelemetryDownloadSession* session = sessions.find(MetricText(ctid)))
        recordDownloadEnd(*this, MetricTypeLists::Metric_DL_SUCCESS, MetricIdOf::Metric_DL_SUCCESS,
                          MetricCategoryOf::Metric_DL_SUCCESS, *session, "success", plod);
}

void KairoTelemetryAPI::Metric_DL_CANCEL(const char* ctid, const char* plod)
{
    DownloadSessions sessions(m_downloadSessions);
    if (const TelemetryDownloadSession* session = sessions.find(MetricText(ctid)))
        recordDownloadEnd(*this, MetricTypeLists::Metric_DL_CANCEL, MetricIdOf::Metric_DL_CANCEL,
                          MetricCategoryOf::Metric_DL_CANCEL, *session, "cancel", plod);
}

void KairoTelemetryAPI::Metric_DL_DYNAMIC_PLAYABLE(const char* ctid, const char* plod)
{
    DownloadSessions sessions(m_downloadSessions);
    if (const TelemetryDownloadSession* session = sessions.find(MetricText(ctid)))
        recordDownloadEnd(*this, MetricTypeLists::Metric_DL_DYNAMIC_PLAYABLE, MetricIdOf::Metric_DL_DYNAMIC_PLAYABLE,
                          MetricCategoryOf::Metric_DL_DYNAMIC_PLAYABLE, *session, "success", plod);
}

void KairoTelemetryAPI::Metric_DL_PAUSE(const char* ctid, const char* prsn)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_PAUSE, MetricIdOf::Metric_DL_PAUSE, MetricCategoryOf::Metric_DL_PAUSE,
                         s->environment.c_str(), s->contentId.c_str(), prsn, s->contentType.c_str(),
                         s->downloadType.c_str(), s->byteCount, s->patch.c_str(),
                         static_cast<std::uint32_t>(s->secondFlag));
}

void KairoTelemetryAPI::Metric_DL_CONNECTION_STATS(const char* ctid, const char* uuid, const char* dest,
                                                   const char* link, std::uint64_t byte, std::uint64_t time,
                                                   std::uint64_t used, unsigned short errc)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    const YarroSTL::string8 url = urlForEvent(link);
    CaptureTelemetryData(MetricTypeLists::Metric_DL_CONNECTION_STATS, MetricIdOf::Metric_DL_CONNECTION_STATS,
                         MetricCategoryOf::Metric_DL_CONNECTION_STATS, s->environment.c_str(), s->contentId.c_str(),
                         uuid, dest, url.c_str(), byte, time, used, static_cast<unsigned int>(errc));
}

void KairoTelemetryAPI::Metric_DL_CONTENT_LENGTH(const char* ctid, const char* link, const char* rtyp,
                                                 const char* rslt, const char* lenb, const char* totl,
                                                 const char* cipr)
{
    DownloadSessions sessions(m_downloadSessions);
    TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    const YarroSTL::string8 whole(MetricText(link));
    s->url = whole.substr(0, whole.find('?'));
    const YarroSTL::string8 url = urlForEvent(link);
    CaptureTelemetryData(MetricTypeLists::Metric_DL_CONTENT_LENGTH, MetricIdOf::Metric_DL_CONTENT_LENGTH,
                         MetricCategoryOf::Metric_DL_CONTENT_LENGTH, s->environment.c_str(), ctid, url.c_str(), rtyp,
                         rslt, lenb, totl, cipr);
}

void KairoTelemetryAPI::Metric_DL_CRC_FAILURE(const char* ctid, const char* file, unsigned int utyp, unsigned int crcf,
                                              unsigned int crcc, unsigned int fdat, unsigned int ftim)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_CRC_FAILURE, MetricIdOf::Metric_DL_CRC_FAILURE,
                         MetricCategoryOf::Metric_DL_CRC_FAILURE, s->environment.c_str(), s->contentId.c_str(),
                         s->downloadType.c_str(), file, static_cast<std::uint32_t>(utyp),
                         static_cast<std::uint32_t>(crcf), static_cast<std::uint32_t>(crcc),
                         static_cast<std::uint32_t>(fdat), static_cast<std::uint32_t>(ftim),
                         static_cast<std::uint32_t>(s->secondFlag));
}

void KairoTelemetryAPI::Metric_DL_PKG3_PREPARE(const char* ctid, unsigned int numf)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_PKG3_PREPARE, MetricIdOf::Metric_DL_PKG3_PREPARE,
                         MetricCategoryOf::Metric_DL_PKG3_PREPARE, s->environment.c_str(), ctid,
                         static_cast<std::uint32_t>(numf));
}

void KairoTelemetryAPI::Metric_DL_PKG3_SUCCESS(const char* ctid)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_PKG3_SUCCESS, MetricIdOf::Metric_DL_PKG3_SUCCESS,
                         MetricCategoryOf::Metric_DL_PKG3_SUCCESS, s->environment.c_str(), ctid,
                         static_cast<std::uint32_t>(s->secondFlag));
}

void KairoTelemetryAPI::Metric_DL_PKG3_CANCELED(const char* ctid, unsigned int reat, unsigned int reac)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_PKG3_CANCELED, MetricIdOf::Metric_DL_PKG3_CANCELED,
                         MetricCategoryOf::Metric_DL_PKG3_CANCELED, s->environment.c_str(), ctid,
                         static_cast<std::uint32_t>(reat), static_cast<std::uint32_t>(reac),
                         static_cast<std::uint32_t>(s->secondFlag));
}

void KairoTelemetryAPI::Metric_DL_PKG3_ERROR(const char* ctid, unsigned int errt, unsigned int errc, const char* ectx)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_PKG3_ERROR, MetricIdOf::Metric_DL_PKG3_ERROR,
                         MetricCategoryOf::Metric_DL_PKG3_ERROR, s->environment.c_str(), ctid,
                         static_cast<std::uint32_t>(errt), static_cast<std::uint32_t>(errc), ectx,
                         static_cast<std::uint32_t>(s->secondFlag));
}

void KairoTelemetryAPI::Metric_DL_PKG3_SUMMARY(const char* ctid, unsigned int totf, unsigned int numf,
                                               unsigned int numr, std::uint64_t adsz, std::uint64_t orsz,
                                               std::uint64_t dusz, std::uint64_t ndsz, std::uint64_t disz,
                                               std::uint64_t dsav, std::uint64_t bitr)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_PKG3_SUMMARY, MetricIdOf::Metric_DL_PKG3_SUMMARY,
                         MetricCategoryOf::Metric_DL_PKG3_SUMMARY, s->environment.c_str(), ctid,
                         static_cast<std::uint32_t>(totf), static_cast<std::uint32_t>(numf),
                         static_cast<std::uint32_t>(numr), adsz, orsz, dusz, ndsz, disz, dsav, bitr,
                         static_cast<std::uint32_t>(s->secondFlag));
}

void KairoTelemetryAPI::Metric_DL_REDOWNLOAD(const char* ctid, const char* file, const char* erdl, int esys,
                                             unsigned int ext1, unsigned int ext2)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_REDOWNLOAD, MetricIdOf::Metric_DL_REDOWNLOAD,
                         MetricCategoryOf::Metric_DL_REDOWNLOAD, s->environment.c_str(), ctid, file, erdl,
                         static_cast<std::int32_t>(esys), static_cast<std::uint32_t>(ext1),
                         static_cast<std::uint32_t>(ext2), s->downloadType.c_str(),
                         static_cast<std::uint32_t>(s->secondFlag));
}

void KairoTelemetryAPI::Metric_DL_ERROR_PREALLOCATE(const char* ctid, const char* etyp, const char* path,
                                                    unsigned int code, unsigned int size)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    const YarroSTL::string8 escapedPath = JsonEscape(MetricText(path));
    CaptureTelemetryData(MetricTypeLists::Metric_DL_ERROR_PREALLOCATE, MetricIdOf::Metric_DL_ERROR_PREALLOCATE,
                         MetricCategoryOf::Metric_DL_ERROR_PREALLOCATE, s->environment.c_str(), s->contentId.c_str(),
                         s->downloadType.c_str(), etyp, escapedPath.c_str(), static_cast<std::uint32_t>(code),
                         static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(s->secondFlag));
}

void KairoTelemetryAPI::Metric_DL_ERROR_VENDOR_IP(const char* ctid, const char* cipr, int ejob, int esys)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (!s)
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_ERROR_VENDOR_IP, MetricIdOf::Metric_DL_ERROR_VENDOR_IP,
                         MetricCategoryOf::Metric_DL_ERROR_VENDOR_IP, s->contentId.c_str(), s->url.c_str(), cipr,
                         static_cast<std::int32_t>(ejob), static_cast<std::int32_t>(esys));
}

void KairoTelemetryAPI::Metric_DL_OPTI_DATA(const char* ctid, const char* fdrt, const char* airt, const char* wkst,
                                            const char* chst, unsigned int avcs, const char* host, short ipus,
                                            short iper, unsigned int nrqc, unsigned int nsfc)
{
    DownloadSessions sessions(m_downloadSessions);
    if (!sessions.find(MetricText(ctid)))
        return;
    CaptureTelemetryData(MetricTypeLists::Metric_DL_OPTI_DATA, MetricIdOf::Metric_DL_OPTI_DATA,
                         MetricCategoryOf::Metric_DL_OPTI_DATA, ctid, fdrt, airt, wkst, chst,
                         static_cast<std::uint32_t>(avcs), host, static_cast<int>(ipus), static_cast<int>(iper),
                         static_cast<std::uint32_t>(nrqc), static_cast<std::uint32_t>(nsfc));
}

void KairoTelemetryAPI::Metric_DL_ERROR(const char* ctid, const char* /*text*/, const char* ectx, int ejob, int esys,
                                        const char* file, unsigned int line, const char* plod)
{
    DownloadSessions sessions(m_downloadSessions);
    const TelemetryDownloadSession* s = sessions.find(MetricText(ctid));
    if (s) {
        const YarroSTL::string8 fileName = FileNameOf(file);
        CaptureTelemetryData(MetricTypeLists::Metric_DL_ERROR, MetricIdOf::Metric_DL_ERROR,
                             MetricCategoryOf::Metric_DL_ERROR, s->downloadType.c_str(), s->contentId.c_str(),
                             s->contentType.c_str(), s->url.c_str(), ectx, static_cast<std::int32_t>(ejob),
                             static_cast<std::int32_t>(esys), fileName.c_str(), static_cast<std::uint32_t>(line),
                             s->patch.c_str(), static_cast<std::uint32_t>(s->secondFlag),
                             static_cast<int>(s->firstFlag), plod);
    } else if (ejob == kUnsessionedDownloadErrorJob) {
        CaptureTelemetryData(MetricTypeLists::Metric_DL_ERROR, MetricIdOf::Metric_DL_ERROR,
                             MetricCategoryOf::Metric_DL_ERROR, "", "", "", "", ectx, static_cast<std::int32_t>(ejob),
                             static_cast<std::int32_t>(esys), "", 0u, "", 0u, 0, plod);
    }
}

void KairoTelemetryAPI::Metric_DL_ERRORBOX(const char* ctid, int code, const char* type)
{
    DownloadSessions sessions(m_downloadSessions);
    CaptureTelemetryData(MetricTypeLists::Metric_DL_ERRORBOX, MetricIdOf::Metric_DL_ERRORBOX,
                         MetricCategoryOf::Metric_DL_ERRORBOX, ctid, static_cast<std::int32_t>(code), type);
}
