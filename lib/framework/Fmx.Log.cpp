#include "Fmx.Log.h"
#include "Fmx.LockOrder.h"

#include <cstdio>
#include <mutex>

namespace fmx {

namespace {

TRankedMutex& SinkLock()
{
    static TRankedMutex lock{TLockRank::Log};
    return lock;
}

TLogSink& Sink()
{
    static TLogSink sink;
    return sink;
}

} // namespace

void Log::d(std::string_view line)
{
    std::lock_guard guard(SinkLock());
    if (TLogSink& sink = Sink()) {
        sink(line);
        return;
    }
    // One write per line so that lines of several threads do not interleave.
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

TLogSink Log::SetSink(TLogSink sink)
{
    std::lock_guard guard(SinkLock());
    TLogSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

} // namespace fmx
