#include "app/frame_writer_pool.h"

#include "core/lcg_random.h"
#include "imaging/image_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Frame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> words;
};

// Premultiplied words from a seed: runs of one colour (so the coder has runs to find) broken
// by noise, with the size changing now and then.
std::vector<Frame> SeededFrames(std::int32_t count, std::uint32_t seed) {
    std::vector<Frame> frames;
    std::uint32_t state = seed;
    for (std::int32_t f = 0; f < count; ++f) {
        Frame frame;
        frame.width = f % 5 == 3 ? 17 : 64;
        frame.height = f % 5 == 3 ? 5 : 48;
        std::uint32_t word = 0;
        for (std::int32_t i = 0; i < frame.width * frame.height; ++i) {
            state = LcgNext(state);
            if (state >> 28 == 0 || i == 0) {
                const std::uint32_t alpha = state >> 24;
                word = alpha << 24 | (state & 0x00FFFFFF) % ((alpha + 1) * 0x010101u);
            }
            frame.words.push_back(word);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::string FrameName(std::int32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.tif", number);
    return name;
}

std::string BytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of frames 1 to count, as a single TiffFrameWriter writes them one after another.
std::vector<std::string> SequentialFiles(const std::vector<Frame>& frames, std::int32_t count) {
    TempFolder folder;
    TiffFrameWriter writer;
    std::vector<std::string> files;
    for (std::int32_t f = 0; f < count; ++f) {
        const Frame& frame = frames[static_cast<std::size_t>(f)];
        const std::string path = folder.Str() + "/" + FrameName(f + 1);
        std::string error;
        EXPECT_EQ(writer.Write(reinterpret_cast<const std::uint8_t*>(frame.words.data()),
                               frame.width, frame.height, 4 * frame.width, path, error),
                  ImageFileOk)
            << error;
        files.push_back(BytesOf(path));
    }
    return files;
}

// With any number of workers, and whether the flush or the destructor waits for them, the
// files are those one writer leaves writing the frames in turn, every one of them.
TEST(FrameWriterPool, FilesAreThoseOfOneWriterInTurn) {
    constexpr std::int32_t FrameCount = 14;
    const std::vector<Frame> frames = SeededFrames(FrameCount, 20261213);
    const std::vector<std::string> expected = SequentialFiles(frames, FrameCount);
    struct Case {
        std::int32_t workerCount;
        bool isFlushed;  // else the destructor waits
    };
    for (const Case c : {Case{0, true}, Case{1, true}, Case{3, true}, Case{4, false}}) {
        SCOPED_TRACE(testing::Message() << c.workerCount << " workers, flushed " << c.isFlushed);
        TempFolder folder;
        {
            FrameWriterPool pool(c.workerCount);
            EXPECT_EQ(pool.WorkerCount(), c.workerCount);
            for (std::int32_t f = 0; f < FrameCount; ++f) {
                std::vector<std::uint32_t> words = frames[static_cast<std::size_t>(f)].words;
                ASSERT_TRUE(pool.Submit(words, frames[static_cast<std::size_t>(f)].width,
                                        frames[static_cast<std::size_t>(f)].height,
                                        folder.Str() + "/" + FrameName(f + 1)));
                // The pool keeps its own copy: the caller's words are free to change at once.
                std::fill(words.begin(), words.end(), 0xFFFFFFFFu);
            }
            if (c.isFlushed) {
                EXPECT_TRUE(pool.Flush());
                EXPECT_EQ(pool.WrittenCount(), FrameCount);
                EXPECT_EQ(pool.LastPath(), folder.Str() + "/" + FrameName(FrameCount));
                EXPECT_EQ(pool.Error(), "");
            }
        }
        ASSERT_EQ(folder.Names().size(), static_cast<std::size_t>(FrameCount));
        for (std::int32_t f = 0; f < FrameCount; ++f) {
            SCOPED_TRACE(f + 1);
            EXPECT_TRUE(BytesOf(folder.Path() / FrameName(f + 1)) ==
                        expected[static_cast<std::size_t>(f)]);
        }
    }
}

// A file that cannot be written in the middle of a run: the failure is that frame's, with the
// message one writer gives; the frames before it are written and none after it, nothing is
// left half-written, and nothing is taken after the failure is known.
TEST(FrameWriterPool, AFailedFileEndsTheRunAfterTheFramesBeforeIt) {
    constexpr std::int32_t FrameCount = 24;
    constexpr std::int32_t FailingFrame = 5;
    const std::vector<Frame> frames = SeededFrames(FrameCount, 7);
    for (const std::int32_t workerCount : {0, 1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << workerCount << " workers");
        TempFolder folder;
        // A folder where the file should be: it cannot be replaced, even by root.
        const std::string failingPath = folder.MakeFolder(FrameName(FailingFrame));
        std::string reason;
        TiffFrameWriter probe;
        const Frame& failing = frames[FailingFrame - 1];
        ASSERT_NE(probe.Write(reinterpret_cast<const std::uint8_t*>(failing.words.data()),
                              failing.width, failing.height, 0, failingPath, reason),
                  ImageFileOk);
        ASSERT_FALSE(reason.empty());

        FrameWriterPool pool(workerCount);
        std::int32_t takenCount = 0;
        while (takenCount < FrameCount) {
            const Frame& frame = frames[static_cast<std::size_t>(takenCount)];
            if (!pool.Submit(frame.words, frame.width, frame.height,
                             folder.Str() + "/" + FrameName(takenCount + 1))) {
                break;
            }
            ++takenCount;
        }
        // The pool holds two frames a worker, so the failure stops it taking more within
        // that many frames after the failing one.
        EXPECT_GE(takenCount, workerCount == 0 ? FailingFrame - 1 : FailingFrame);
        EXPECT_LE(takenCount, FailingFrame - 1 + 2 * workerCount);
        EXPECT_FALSE(pool.Flush());
        EXPECT_EQ(pool.Error(), failingPath + ": " + reason);
        EXPECT_EQ(pool.WrittenCount(), FailingFrame - 1);
        EXPECT_EQ(pool.LastPath(), folder.Str() + "/" + FrameName(FailingFrame - 1));
        const Frame& next = frames[static_cast<std::size_t>(takenCount)];
        EXPECT_FALSE(pool.Submit(next.words, next.width, next.height, folder.Str() + "/late.tif"));

        std::vector<std::string> expectedNames;
        for (std::int32_t f = 1; f <= FailingFrame; ++f) expectedNames.push_back(FrameName(f));
        EXPECT_EQ(folder.Names(), expectedNames);
        EXPECT_TRUE(std::filesystem::is_directory(failingPath));
        const std::vector<std::string> expected = SequentialFiles(frames, FailingFrame - 1);
        for (std::int32_t f = 0; f < FailingFrame - 1; ++f) {
            SCOPED_TRACE(f + 1);
            EXPECT_TRUE(BytesOf(folder.Path() / FrameName(f + 1)) ==
                        expected[static_cast<std::size_t>(f)]);
        }
    }
}

// The default follows the cores the process may run on (its affinity, as taskset or a
// container sets it), not the machine's: none on one core, where the frames are written on
// the playing thread.
TEST(FrameWriterPool, DefaultWorkersFollowTheCoresTheProcessMayUse) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) cores.push_back(cpu);
    }
    struct Case {
        std::size_t coreCount;
        std::int32_t workerCount;
    };
    for (const Case c : {Case{1, 0}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{6, 4}}) {
        if (c.coreCount > cores.size()) continue;
        SCOPED_TRACE(testing::Message() << c.coreCount << " cores");
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < c.coreCount; ++i) CPU_SET(cores[i], &set);
        ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
        EXPECT_EQ(FrameWriterPool::DefaultWorkerCount(), c.workerCount);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
