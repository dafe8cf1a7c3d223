#include "platform/LockFile.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "platform/FileDescriptor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace ovt::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/** Whether some open file of the lock file at path holds its lock; looks without creating it. */
bool IsHeld(const std::string& path)
{
    const CFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.IsValid() && flock(file.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

TEST(LockFile, OneHolderAtATimeAndTheFileGoesWithTheLock)
{
    test::CSandbox sandbox;
    const std::string path = sandbox.Path("settings.conf.lock");
    auto first = CLockFile::Lock(path, 0ms);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(IsHeld(path));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CLockFile::Lock(path, 100ms), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms) << "gave up before its time";

    // A waiting one gets the lock once the holder lets it go.
    auto waiting = std::async(std::launch::async, [&] { return CLockFile::Lock(path, 10s); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    first.reset();
    auto second = waiting.get();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(fs::exists(path)) << "the new holder's file";
    second.reset();
    EXPECT_FALSE(fs::exists(path));
}

// Another program's lock on the same file keeps us out; the file left by a holder that was killed
// is taken over.
TEST(LockFile, AnotherProcessHoldsItUntilItEnds)
{
    test::CSandbox sandbox;
    const std::string path = sandbox.Path("settings.conf.lock");
    test::CChildProcess holder;
    ASSERT_TRUE(holder.Start({"/usr/bin/python3", "-c",
                              "import fcntl, sys, time\n"
                              "lock = open(sys.argv[1], 'a')\n"
                              "fcntl.flock(lock, fcntl.LOCK_EX)\n"
                              "print('locked', flush=True)\n"
                              "time.sleep(60)\n",
                              path}));
    ASSERT_EQ(holder.ReadLine(), "locked");
    ASSERT_TRUE(IsHeld(path));
    EXPECT_EQ(CLockFile::Lock(path, 0ms), nullptr);

    holder.Kill();
    ASSERT_TRUE(fs::exists(path)) << "a killed holder leaves its file";
    EXPECT_NE(CLockFile::Lock(path, 0ms), nullptr);
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace ovt::platform
