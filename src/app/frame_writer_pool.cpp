#include "app/frame_writer_pool.h"

#include "core/check.h"
#include "core/message_text.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The cores this process may run on: its affinity mask (a run pinned with taskset, or a
// container's share), else what the standard library counts.
std::int32_t UsableCoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<std::int32_t>(std::thread::hardware_concurrency());
}

}  // namespace

std::int32_t FrameWriterPool::DefaultWorkerCount() {
    const std::int32_t cores = UsableCoreCount();
    if (cores <= 1) return 0;
    // A worker a core, the playing thread's own included: the playing thread renders a frame
    // in about a tenth of the time a worker takes to encode one, so it spends most of a run
    // waiting for room in the pool, and its core would stand idle without a worker of its own.
    return std::min(cores, MaxWorkerCount);
}

FrameWriterPool::FrameWriterPool(std::int32_t workerCount) {
    ORBELLE_CHECK(workerCount >= 0);
    if (workerCount == 0) return;
    // Two frames a worker: each worker has one to encode while the next waits for it.
    const auto slotCount = static_cast<std::size_t>(2 * workerCount);
    jobs.resize(slotCount);
    queue.resize(slotCount);
    freeSlots.reserve(slotCount);
    for (std::size_t slot = slotCount; slot-- > 0;) {
        freeSlots.push_back(static_cast<std::int32_t>(slot));
    }
    workers.reserve(static_cast<std::size_t>(workerCount));
    try {
        for (std::int32_t i = 0; i < workerCount; ++i)
            workers.emplace_back([this] { WorkerLoop(); });
    } catch (...) {
        // The threads already started are ended before the error leaves, as the destructor
        // would end them.
        {
            const std::lock_guard lock(mutex);
            isStopping = true;
        }
        jobWaiting.notify_all();
        for (std::thread& worker : workers) worker.join();
        throw;
    }
}

FrameWriterPool::~FrameWriterPool() {
    {
        const std::lock_guard lock(mutex);
        isStopping = true;
    }
    jobWaiting.notify_all();
    // A worker leaves only once the queue is empty, so every frame is written first.
    for (std::thread& worker : workers) worker.join();
}

bool FrameWriterPool::Submit(std::span<const std::uint32_t> words, std::int32_t width,
                             std::int32_t height, std::string_view path) {
    ORBELLE_CHECK(words.size() ==
                  static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (workers.empty()) {
        if (!error.empty()) return false;
        std::string errorText;
        const std::int32_t result =
            ownWriter.Write(reinterpret_cast<const std::uint8_t*>(words.data()), width, height,
                            width * 4, path, errorText);
        RecordResult(result, path, errorText);
        return result == ImageFileOk;
    }
    std::unique_lock lock(mutex);
    jobDone.wait(lock, [this] { return !freeSlots.empty() || !error.empty(); });
    if (!error.empty()) return false;
    const std::int32_t slot = freeSlots.back();
    freeSlots.pop_back();
    // A free slot is no one else's until it is queued, so it is filled without the lock; taking
    // the lock again to queue it orders the copy before a worker's read.
    lock.unlock();
    Job& job = jobs[static_cast<std::size_t>(slot)];
    // A frame whose copy cannot be held fails as its encode would, in its place in the order.
    job.copyResult = ImageFileOk;
    try {
        job.words.assign(words.begin(), words.end());
    } catch (const std::bad_alloc&) {
        job.copyResult = ImageFileNoMemory;
    }
    job.width = width;
    job.height = height;
    job.path.assign(path);
    lock.lock();
    job.order = submittedCount++;
    queue[(queueHead + queueCount) % queue.size()] = slot;
    ++queueCount;
    lock.unlock();
    jobWaiting.notify_one();
    return true;
}

bool FrameWriterPool::Flush() {
    std::unique_lock lock(mutex);
    jobDone.wait(lock, [this] { return finishedCount == submittedCount; });
    return error.empty();
}

std::int32_t FrameWriterPool::WrittenCount() const {
    const std::lock_guard lock(mutex);
    return writtenCount;
}

std::string FrameWriterPool::LastPath() const {
    const std::lock_guard lock(mutex);
    return lastPath;
}

std::string FrameWriterPool::Error() const {
    const std::lock_guard lock(mutex);
    return error;
}

void FrameWriterPool::WorkerLoop() {
    TiffFrameWriter writer;
    std::string errorText;
    std::unique_lock lock(mutex);
    while (true) {
        jobWaiting.wait(lock, [this] { return queueCount > 0 || isStopping; });
        if (queueCount == 0) return;
        const std::int32_t slot = queue[queueHead];
        queueHead = (queueHead + 1) % queue.size();
        --queueCount;
        const Job& job = jobs[static_cast<std::size_t>(slot)];
        // A frame after a known failure is never written, so it is not encoded either.
        const bool isDropped = !error.empty() || job.copyResult != ImageFileOk;
        lock.unlock();
        errorText.clear();
        const std::int32_t result =
            isDropped ? job.copyResult
                      : writer.Encode(reinterpret_cast<const std::uint8_t*>(job.words.data()),
                                      job.width, job.height, job.width * 4, errorText);
        lock.lock();
        Finish(lock, writer, job, result, errorText);
        freeSlots.push_back(slot);
        lock.unlock();
        jobDone.notify_all();
        lock.lock();
    }
}

void FrameWriterPool::Finish(std::unique_lock<std::mutex>& lock, TiffFrameWriter& writer,
                             const Job& job, std::int32_t encodeResult, std::string& errorText) {
    jobDone.wait(lock, [&] { return finishedCount == job.order; });
    // Only the job whose turn it is may write, and the turn passes only below, so the file is
    // written without the lock while other workers go on encoding.
    if (error.empty()) {
        std::int32_t result = encodeResult;
        if (result == ImageFileOk) {
            lock.unlock();
            try {
                result = writer.Put(job.path, errorText);
            } catch (const std::bad_alloc&) {
                // A worker's function is where its failures end: they are the frame's.
                errorText.clear();
                result = ImageFileNoMemory;
            }
            lock.lock();
        }
        RecordResult(result, job.path, errorText);
    }
    ++finishedCount;
}

void FrameWriterPool::RecordResult(std::int32_t result, std::string_view path,
                                   const std::string& errorText) {
    if (result == ImageFileOk) {
        ++writtenCount;
        lastPath.assign(path);
        return;
    }
    error = MessagePath(path);
    error += ": ";
    error += errorText.empty() ? ImageFileMessage(result, true) : errorText;
}
