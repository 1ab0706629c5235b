#pragma once
// Shared by the unpack tests: the unpack service for one test, the signals of a stream as they
// arrive on the pool threads, and feeding a stream chunk by chunk as the package protocol does
// (the next chunk of a file only after the previous one was reported).

#include "services/downloader/source/io/UnpackService.h"

#include <QByteArray>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace UnpackTest {

// The unpack service from construction to destruction, over the test machine's settings.
class ServiceScope {
public:
    ServiceScope();
    ~ServiceScope();
};

struct Processed {
    UnpackStreamFileId id;
    qint64 consumed;
    qint64 written;
    bool complete;
};

struct Failed {
    UnpackStreamFileId id;
    Velmar::Downloader::DownloadErrorInfo error;
};

class StreamEvents {
public:
    explicit StreamEvents(Velmar::Downloader::IUnpackStream* stream);
    // Waits (bounded) until `count` signals of either kind arrived in all.
    bool waitForSignals(size_t count);
    std::vector<Processed> processed() const;
    std::vector<Failed> errors() const;
    size_t total() const;

private:
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Processed> mProcessed;
    std::vector<Failed> mErrors;
};

// Queues one chunk and waits for its signal; true when it was reported processed.
bool feed(Velmar::Downloader::IUnpackStream* stream, StreamEvents& events, UnpackStreamFileId id,
          const QByteArray& chunk);

// Queues `data` in chunks of the given sizes, taken in turn (none: one chunk), stopping at the
// first error; true when every chunk was processed.
bool feedInChunks(Velmar::Downloader::IUnpackStream* stream, StreamEvents& events, UnpackStreamFileId id,
                  const QByteArray& data, const std::vector<int>& sizes);

// Raw deflate data (no wrapper) of `data`, made by zlib.
QByteArray rawDeflate(const QByteArray& data, int level = 6);
// The CRC-32 of zip.
quint32 crcOf(const QByteArray& data);
// `size` bytes of words and newlines from a seeded generator.
QByteArray wordText(int size, int seed = 3);

// DOS date and time words.
quint16 dosDate(int year, int month, int day);
quint16 dosTime(int hour, int minute, int second);

// Whether the telemetry events (TelemetryRecorder's) name `word` in any text attribute.
template <typename Events>
bool anyEventNames(const Events& events, const std::string& word)
{
    for (const auto& event : events) {
        for (const auto& text : event.texts) {
            if (text.second == word)
                return true;
        }
    }
    return false;
}

// Every file below `folder` with its bytes, as "relative path → content", to compare trees.
std::vector<std::pair<std::string, QByteArray>> treeOf(const std::string& folder);

} // namespace UnpackTest
