#pragma once

// Frame files written beside play. Encoding a frame as a TIFF takes several times as long as
// rendering it, so the playing thread hands each frame (a copy of its words and the
// file's name) to a few writer threads and goes on playing; it waits only when as many frames
// as the pool holds are still waiting to be written, which bounds the memory frames take.
//
// Frames are encoded in any order, one a worker at a time, but put in place strictly in the
// order they were handed over, each only once every frame before it is in place. So the files
// on disk are at every moment those a sequential writer would have left: after a failure, the
// frames before the failed one are written and none after it (those already encoded are
// dropped). The first failure in frame order is the one reported, and it stops the pool
// taking frames.
//
// With no worker threads each frame is written on the calling thread when it is handed over,
// as a plain TiffFrameWriter writes it.

#include "imaging/image_file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class FrameWriterPool {
public:
    // The writer threads used when nothing says otherwise: one a core this process may run on
    // (its affinity), at most MaxWorkerCount; none on a single core.
    static std::int32_t DefaultWorkerCount();
    static constexpr std::int32_t MaxWorkerCount = 4;

    // Starts workerCount writer threads (0 writes on the caller's thread), holding at most
    // two frames a worker. Throws std::system_error when a thread cannot be started.
    explicit FrameWriterPool(std::int32_t workerCount);
    // Waits for every frame handed over, then ends the threads.
    ~FrameWriterPool();
    FrameWriterPool(const FrameWriterPool&) = delete;
    FrameWriterPool& operator=(const FrameWriterPool&) = delete;

    // Hands over width x height premultiplied "argb" words (rows packed) to be written to
    // path; the words are copied, so the caller may change them at once. Waits while the
    // pool is full. False, with nothing handed over, once a write has failed (Error() tells
    // which); with no workers, false when this frame's write fails.
    bool Submit(std::span<const std::uint32_t> words, std::int32_t width, std::int32_t height,
                std::string_view path);

    // Waits until every frame handed over is written or dropped after a failure. False when
    // a write has failed.
    bool Flush();

    // Files put in place so far, all the frames handed over before them included.
    std::int32_t WrittenCount() const;
    // The last file put in place; empty when none.
    std::string LastPath() const;
    // The first failure in frame order, "<file>: <reason>" with the reason as TiffFrameWriter
    // gives it; empty while none.
    std::string Error() const;
    std::int32_t WorkerCount() const { return static_cast<std::int32_t>(workers.size()); }

private:
    // A frame handed over and not yet put in place. Its buffers are kept for the next frame.
    struct Job {
        std::vector<std::uint32_t> words;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::string path;
        std::int64_t order = 0;  // place in the order frames were handed over, from 0
        std::int32_t copyResult = ImageFileOk;  // ImageFileNoMemory when words could not be held
    };

    void WorkerLoop();
    // Puts a job in place, or drops it after a failure, once every earlier job is done.
    // Called with lock held, which it releases while it writes the file.
    void Finish(std::unique_lock<std::mutex>& lock, TiffFrameWriter& writer, const Job& job,
                std::int32_t encodeResult, std::string& errorText);
    void RecordResult(std::int32_t result, std::string_view path, const std::string& errorText);

    mutable std::mutex mutex;
    std::condition_variable jobWaiting;  // a job was queued, or the pool is stopping
    std::condition_variable jobDone;     // a job was put in place or dropped
    std::vector<Job> jobs;               // one slot a frame the pool holds
    std::vector<std::int32_t> freeSlots;
    std::vector<std::int32_t> queue;  // slots waiting for a worker, a ring of jobs.size()
    std::size_t queueHead = 0;
    std::size_t queueCount = 0;
    std::int64_t submittedCount = 0;
    std::int64_t finishedCount = 0;  // jobs put in place or dropped; the next to finish
    std::int32_t writtenCount = 0;
    std::string lastPath;
    std::string error;
    bool isStopping = false;
    TiffFrameWriter ownWriter;  // writes on the caller's thread when there are no workers
    std::vector<std::thread> workers;
};
