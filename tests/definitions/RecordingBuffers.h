#pragma once
// Buffer objects that keep their uploads in memory and note the thread that made, filled and
// freed them, installed as the buffer class while a TRecordingBuffers lives. GPU steps of
// definitions can then be checked without a GL context, threads included.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Fmx.Threads.h"
#include "Zorvane.Context.Buffers.h"

namespace zvtest {

struct TBufferLog
{
    std::mutex Lock;
    int Live = 0;
    int Created = 0;
    int Pushes = 0;
    bool OffMainThread = false;  // some buffer was made, filled or freed off the main thread

    void Note()
    {
        if (!fmx::TThread::IsMainThread())
            OffMainThread = true;
    }
};

class TRecordingBuffer : public zorvane::TBufferObject
{
public:
    TRecordingBuffer(TBufferLog& log, zorvane::TBufferUsage usage, zorvane::TBufferBindingTarget target)
        : TBufferObject(usage, target, nullptr), FLog(log)
    {
        std::lock_guard guard(FLog.Lock);
        FLog.Note();
        ++FLog.Live;
        ++FLog.Created;
    }
    ~TRecordingBuffer() override
    {
        std::lock_guard guard(FLog.Lock);
        FLog.Note();
        --FLog.Live;
    }
    std::intptr_t Bind() override
    {
        FBinded = true;
        return FSize;
    }
    void Unbind() override { FBinded = false; }
    void Push(const void* data, std::intptr_t size) override
    {
        std::lock_guard guard(FLog.Lock);
        FLog.Note();
        ++FLog.Pushes;
        Data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        FSize = size;
    }
    void Clear() override
    {
        Data.clear();
        FSize = 0;
    }

    std::vector<std::uint8_t> Data;

private:
    TBufferLog& FLog;
};

class TRecordingBufferClass : public zorvane::TBufferObjectClass
{
public:
    explicit TRecordingBufferClass(TBufferLog& log) : FLog(log) {}
    const char* ClassName() const noexcept override { return "TRecordingBuffer"; }
    std::unique_ptr<zorvane::TBufferObject> Create(zorvane::TBufferUsage usage, zorvane::TBufferBindingTarget target,
                                                   void*) const override
    {
        return std::make_unique<TRecordingBuffer>(FLog, usage, target);
    }

private:
    TBufferLog& FLog;
};

class TRecordingBuffers
{
public:
    TRecordingBuffers() : FClass(Log), FPrevious(zorvane::BufferObjectClass) { zorvane::BufferObjectClass = &FClass; }
    ~TRecordingBuffers() { zorvane::BufferObjectClass = FPrevious; }

    // The bytes last pushed into a component of a mesh buffer object.
    static const std::vector<std::uint8_t>& Data(zorvane::TMeshBufferObject& object,
                                                 zorvane::TMeshBufferComponent component)
    {
        return static_cast<TRecordingBuffer*>(object.GetComponent(component))->Data;
    }

    TBufferLog Log;

private:
    TRecordingBufferClass FClass;
    const zorvane::TBufferObjectClass* FPrevious;
};

} // namespace zvtest
