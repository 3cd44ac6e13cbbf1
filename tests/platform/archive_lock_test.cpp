#include "platform/archive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "support/scratch_dir.h"

namespace orvex::platform {
namespace {

namespace fs = std::filesystem;
using State = ArchiveLock::State;
using test::ScratchDir;

// Each ArchiveLock opens the archive anew, so two of them in one process contend as two
// processes do.

TEST(ArchiveLock, ASecondRunIsTurnedAwayOrWaitsForTheFirst) {
    ScratchDir dir;
    const std::string path = dir.Write("a.zip", "archive");
    ASSERT_EQ(::symlink("a.zip", (dir / "link.zip").c_str()), 0);
    ArchiveLock first;
    ASSERT_EQ(first.Acquire(path, false), State::Held);
    ArchiveLock second;
    for (const std::string& name : {path, dir / "link.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(second.Acquire(name, false), State::Busy);
        EXPECT_FALSE(second.Held());
    }
    std::atomic<bool> letGo{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        letGo = true;
        first.Release();
    });
    EXPECT_EQ(second.Acquire(path, true), State::Held);
    EXPECT_TRUE(letGo);
    holder.join();
    EXPECT_EQ(first.Acquire(path, false), State::Busy);
    second.Release();
    EXPECT_EQ(first.Acquire(path, false), State::Held);
}

TEST(ArchiveLock, AWaiterLocksTheArchiveThatTookThePlaceOfTheOneItWaitedFor) {
    ScratchDir dir;
    const std::string path = dir / "n.zip";
    // Two cases: the archive is made while the second waits, and a new archive is renamed over
    // the one it waited on. Either way the lock it gets is on the file now at the path.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "renamed over" : "made");
        if (existed) dir.Write("n.zip", "old archive");
        ArchiveLock first;
        ASSERT_EQ(first.Acquire(path, false), State::Held);
        ArchiveLock second;
        EXPECT_EQ(second.Acquire(path, false), State::Busy);
        std::thread holder([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string temp = dir.Write("temp", "new archive");
            std::rename(temp.c_str(), path.c_str());
            first.Release();
        });
        EXPECT_EQ(second.Acquire(path, true), State::Held);
        holder.join();
        ArchiveLock third;
        EXPECT_EQ(third.Acquire(path, false), State::Busy);
        // The folder is not held any more: another new archive beside it is free.
        EXPECT_EQ(third.Acquire(dir / "other.zip", false), State::Held);
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

TEST(ArchiveLock, AMissingFolderIsAFailure) {
    ScratchDir dir;
    ArchiveLock lock;
    EXPECT_EQ(lock.Acquire(dir / "no/such/folder/a.zip", false), State::Failed);
    EXPECT_EQ(lock.Error(), ENOENT);
    EXPECT_FALSE(lock.Held());
}

} // namespace
} // namespace orvex::platform
