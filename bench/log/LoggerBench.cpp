// Rows per second of the logger (format, censor, write and flush each row under its lock)
// against plain QFile::write of the same rows already formatted, with 0 and 50 registered
// censor strings, from one thread and from eight.
#include "bench/support/RealTimeRatioReporter.h"
#include "services/log/Logger.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using Velmar::Services::Logger;

namespace {

constexpr qint64 kBaselineCap = 4 * 1024 * 1024; // the logger's cap, so both files stay small

QString gDir;
QByteArray gRow; // one row as the logger formats it, in UTF-8

const char* const kUrl = "https://cdn.example.net/content/10.5.86/VelmarClient.zip";

// range(0): how many censor strings are registered besides the account name. The list only
// grows, so the rounds run in ascending order.
void BM_Logger(benchmark::State& state)
{
    static int registered = 0;
    if (state.thread_index() == 0)
        for (; registered < state.range(0); ++registered)
            Logger::AddStringToCensorList(
                QStringLiteral("secret-%1-%2").arg(registered).arg(registered * 7919, 8, 16));
    int i = 0;
    for (auto _ : state)
        LOG_EVENT << "Downloaded chunk " << ++i << " of " << kUrl << " bytes " << 65536;
    state.SetItemsProcessed(state.iterations());
}

// `flushEachRow` as the logger does, so that a row reaches the file at once.
void writeBaseline(benchmark::State& state, bool flushEachRow)
{
    static QFile file;
    static QMutex lock; // a QFile is not shared between threads without one
    if (state.thread_index() == 0) {
        file.setFileName(gDir + (flushEachRow ? "/baseline_flush.txt" : "/baseline.txt"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    for (auto _ : state) {
        QMutexLocker locked(&lock);
        file.write(gRow);
        if (flushEachRow)
            file.flush();
        if (file.pos() > kBaselineCap)
            file.resize(0);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        file.close();
}

void BM_QFileWrite(benchmark::State& state) { writeBaseline(state, false); }
void BM_QFileWriteFlushed(benchmark::State& state) { writeBaseline(state, true); }

QByteArray formattedRow()
{
    QString row = QStringLiteral("  12345  [2024-05-01 12:00:00.000]     Event     ");
    row += QStringLiteral("Velmar::Downloader::DownloadSession::onChunkReceived").leftJustified(75);
    row += QStringLiteral(" 12345     Downloaded chunk 12345 of ") + kUrl
        + QStringLiteral(" bytes 65536\r\n");
    return row.toUtf8();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    gDir = dir.path();
    gRow = formattedRow();
    Logger::Instance()->Init(gDir + "/Bench_Log", false);

    for (int censor : {0, 50})
        for (int threads : {1, 8})
            benchmark::RegisterBenchmark("logger", BM_Logger)
                ->Arg(censor)->ArgName("censor")->Threads(threads)->UseRealTime();
    for (int threads : {1, 8}) {
        benchmark::RegisterBenchmark("QFile::write", BM_QFileWrite)->Threads(threads)->UseRealTime();
        benchmark::RegisterBenchmark("QFile::write+flush", BM_QFileWriteFlushed)
            ->Threads(threads)->UseRealTime();
    }
    std::vector<VelmarBench::RealTimeRatioReporter::Pair> pairs;
    for (const char* censor : {"0", "50"})
        for (const char* threads : {"1", "8"})
            pairs.push_back({std::string("logger/censor:") + censor + "/real_time/threads:" + threads,
                             std::string("QFile::write+flush/real_time/threads:") + threads,
                             std::string("logger, ") + censor + " censor strings, " + threads
                                 + " thread(s) / QFile::write+flush"});
    VelmarBench::RealTimeRatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    Logger::Instance()->Shutdown();
    benchmark::Shutdown();
    return 0;
}
