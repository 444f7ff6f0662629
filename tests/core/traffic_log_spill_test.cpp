// The logs beyond their memory budget: the oldest bytes go to a temporary file
// without a name and come back on demand, exactly; nothing is lost when the
// file fails; nothing is left on disk however the program ends.
#include "core/log_export.h"
#include "core/timed_log.h"
#include "core/traffic_log.h"
#include "support/failing_spill_file.h"
#include "support/permissions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace km40r;
using km40r::test::FailingReads;
using km40r::test::PermissionsBind;
using km40r::test::TempDir;
using Log = TrafficLogs::Log;

namespace {

constexpr Log kAllLogs[] = {Log::MemoGiden,    Log::MemoGelen,    Log::memogidenhex,
                            Log::memogelenhex, Log::memogidendec, Log::memogelendec};
constexpr std::uint64_t kBudget = 1 << 20;

// The same traffic into any number of stores: received chunks of every size
// with line breaks of every kind, sends in both modes, status lines.
void Feed(std::vector<TrafficLogs*> stores, std::uint64_t total, unsigned seed) {
    std::mt19937 random(seed);
    std::uint64_t fed = 0;
    while (fed < total) {
        const unsigned kind = random() % 100;
        if (kind < 3) {
            const std::string line = "status " + std::to_string(fed);
            for (TrafficLogs* s : stores)
                s->addSentTextLine(line);
        } else if (kind < 10) {
            std::string data(random() % 300, 'x');
            for (auto& c : data)
                c = static_cast<char>(random());
            for (TrafficLogs* s : stores)
                s->logSent(data, kind % 2 == 0);
        } else {
            std::string chunk(1 + random() % 20000, '\0');
            for (auto& c : chunk) {
                const unsigned r = random() % 64;
                c = r == 0 ? '\r' : r == 1 ? '\n' : static_cast<char>(random());
            }
            for (TrafficLogs* s : stores)
                s->appendReceived(chunk);
            fed += chunk.size();
        }
    }
}

// Every log of `store` reads as the same log of `reference`: line counts,
// every line's length, whole texts, lines rendered from the middle, and the
// received bytes.
void ExpectSameLogs(const TrafficLogs& store, const TrafficLogs& reference) {
    for (const Log which : kAllLogs) {
        const LogContent& got = store.log(which);
        const LogContent& want = reference.log(which);
        SCOPED_TRACE(static_cast<int>(which));
        ASSERT_EQ(got.lineCount(), want.lineCount());
        EXPECT_EQ(got.maxLineLength(), want.maxLineLength());
        EXPECT_TRUE(got.text() == want.text());
        std::mt19937 random(7);
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t line = random() % want.lineCount();
            const std::uint64_t column = random() % (want.lineLength(line) + 1);
            std::string a, b;
            got.renderLine(line, column, 120, a);
            want.renderLine(line, column, 120, b);
            ASSERT_EQ(a, b) << "line " << line << " column " << column;
        }
    }
    std::string a, b;
    store.copyReceived(0, store.receivedBytes(), a);
    reference.copyReceived(0, reference.receivedBytes(), b);
    EXPECT_TRUE(a == b);
}

// Writes an export out whole: its text, and its error.
std::pair<std::string, int> Exported(ExportSource& source) {
    std::string out;
    while (!source.writeSome(100000, [&](std::string_view piece) { out += piece; })) {
    }
    return {out, source.error()};
}

std::size_t EntriesIn(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

} // namespace

TEST(TrafficLogSpill, BeyondTheBudgetTheOldestBytesGoToAnUnseenFileAndReadBackExactly) {
    TempDir dir;
    TrafficLogs store;
    store.setMemoryBudget(kBudget);
    store.setSpillFolder(dir.path());
    TrafficLogs reference;
    reference.setMemoryBudget(UINT64_MAX);
    Feed({&store, &reference}, 12 << 20, 1);

    EXPECT_GT(store.spilledBytes(), 8u << 20);
    EXPECT_EQ(reference.spilledBytes(), 0u);
    // In memory: the budget, the two chunks being filled and the read-back
    // cache at most.
    const std::uint64_t bound = kBudget + 2 * ChunkedBytes::kChunkSize +
                                ChunkedBytes::kCacheSlots * ChunkedBytes::kChunkSize;
    EXPECT_LE(store.memoryBytes(), bound);
    EXPECT_EQ(store.spillNotice(), "");
    // The file has no name: nothing shows in the folder.
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
    ExpectSameLogs(store, reference);
    EXPECT_LE(store.memoryBytes(), bound); // reading everything back stays bounded too

    // More traffic after reading, then "Temizle" releases the file.
    Feed({&store, &reference}, 4 << 20, 2);
    ExpectSameLogs(store, reference);
    store.clear();
    EXPECT_EQ(store.spilledBytes(), 0u);
    EXPECT_LT(store.memoryBytes(), 64u << 10);
    Feed({&store}, 3 << 20, 3);
    EXPECT_GT(store.spilledBytes(), 0u);
}

TEST(TrafficLogSpill, AFileThatFailsLosesNothingAndIsReportedOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        bool readOnly;
    };
    const Case cases[] = {
        {"no such folder", [](const std::string& folder) { std::filesystem::remove(folder); },
         false},
        {"folder not writable",
         [](const std::string& folder) {
             std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_exec);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("spill");
        std::filesystem::create_directory(folder);
        c.prepare(folder);
        PermissionsBind bind;
        if (c.readOnly && !bind.binds())
            GTEST_SKIP() << bind.why();
        TrafficLogs store;
        store.setMemoryBudget(kBudget);
        store.setSpillFolder(folder);
        TrafficLogs reference;
        reference.setMemoryBudget(UINT64_MAX);
        Feed({&store, &reference}, 6 << 20, 4);
        const std::string notice = store.spillNotice();
        EXPECT_NE(notice, "");
        EXPECT_EQ(store.spillNotice(), ""); // once
        Feed({&store, &reference}, 2 << 20, 5);
        EXPECT_EQ(store.spillNotice(), "");
        EXPECT_EQ(store.spilledBytes(), 0u);
        EXPECT_GT(store.memoryBytes(), 8u << 20); // kept in memory past the budget
        ExpectSameLogs(store, reference);
    }
}

TEST(TrafficLogSpill, AFullDiskLosesNothingAndIsReportedOnce) {
    // A file system of 2 MiB of the test's own, in a mount namespace of a
    // child process, so that nothing outside the test sees it.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempDir dir;
    const std::string folder = dir.file("small");
    std::filesystem::create_directory(folder);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") != 0)
            _exit(10);
        TrafficLogs store;
        store.setMemoryBudget(kBudget);
        store.setSpillFolder(folder);
        TrafficLogs reference;
        reference.setMemoryBudget(UINT64_MAX);
        Feed({&store, &reference}, 8 << 20, 6);
        // The file took what the disk held, then failed for good.
        if (store.spilledBytes() == 0 || store.spilledBytes() > (2u << 20))
            _exit(11);
        if (store.spillNotice() != "No space left on device" || store.spillNotice() != "")
            _exit(12);
        Feed({&store, &reference}, 1 << 20, 7);
        ExpectSameLogs(store, reference);
        _exit(testing::Test::HasFailure() ? 13 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no small file system, 11: nothing spilled or too "
                                         "much, 12: not reported once, 13: logs differ";
}

TEST(TrafficLogSpill, NothingIsLeftOnDiskWhenTheProgramIsKilled) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        TrafficLogs store;
        store.setMemoryBudget(kBudget);
        store.setSpillFolder(dir.path());
        Feed({&store}, 8 << 20, 8);
        const char spilled = store.spilledBytes() > 0 ? 'y' : 'n';
        if (write(ready[1], &spilled, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char spilled = 0;
    ASSERT_EQ(read(ready[0], &spilled, 1), 1);
    close(ready[0]);
    EXPECT_EQ(spilled, 'y');
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

TEST(TrafficLogSpill, SentBytesAloneBeyondTheBudgetGoToTheFile) {
    // A large file sent: the sent logs fill up, next to a few answers.
    TempDir dir;
    TrafficLogs store;
    store.setMemoryBudget(kBudget);
    store.setSpillFolder(dir.path());
    TrafficLogs reference;
    reference.setMemoryBudget(UINT64_MAX);
    std::mt19937 random(9);
    for (int i = 0; i < 200; ++i) {
        std::string piece(64 << 10, '\0');
        for (auto& c : piece)
            c = static_cast<char>(random());
        for (TrafficLogs* s : {&store, &reference})
            s->logSent(piece, i % 2 == 0);
        if (i % 50 == 0)
            for (TrafficLogs* s : {&store, &reference})
                s->appendReceived("OK\r\n");
    }
    EXPECT_EQ(store.receivedBytes(), 16u);
    EXPECT_GT(store.spilledBytes(), 10u << 20);
    EXPECT_LE(store.memoryBytes(), kBudget + 2 * ChunkedBytes::kChunkSize);
    EXPECT_EQ(store.spillNotice(), "");
    ExpectSameLogs(store, reference);
}

TEST(TrafficLogSpill, BytesThatCannotBeReadBackAreReportedOnceAndFailAnExport) {
    TempDir dir;
    FailingReads disk;
    TrafficLogs store;
    store.setMemoryBudget(kBudget);
    store.setSpillFolder(dir.path());
    store.setSpillFiles(disk.maker());
    int told = 0;
    store.setReadTroubleListener([&] { ++told; });
    TrafficLogs reference;
    reference.setMemoryBudget(UINT64_MAX);
    Feed({&store, &reference}, 6 << 20, 10);
    ASSERT_GT(store.spilledBytes(), 0u);
    EXPECT_EQ(store.readNotice(), ""); // nothing has failed yet

    disk.failing = true;
    // Every way of writing a log out that reads the lost bytes fails, the
    // raw bytes too; the first failure is told at once, and said once.
    for (const bool timed : {false, true})
        for (const Log which : {Log::MemoGelen, Log::memogelenhex}) {
            LogTextExport text(timed ? store.timedLog(which) : store.log(which));
            EXPECT_EQ(Exported(text).second, EIO) << static_cast<int>(which);
        }
    EXPECT_EQ(Exported(*store.receivedExport()).second, EIO);
    EXPECT_GT(disk.readsFailed, 0);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(store.readNotice(), "Input/output error");
    EXPECT_EQ(store.readNotice(), "");

    // The disk reads again: the bytes come back, and the exports are whole.
    disk.failing = false;
    ExpectSameLogs(store, reference);
    LogTextExport text(store.log(Log::MemoGelen));
    EXPECT_TRUE(Exported(text) == std::make_pair(reference.log(Log::MemoGelen).text(), 0));
    EXPECT_EQ(store.readNotice(), "");
    // "Temizle" starts afresh: a new failure is said again.
    store.clear();
    Feed({&store}, 3 << 20, 11);
    disk.failing = true;
    (void)store.log(Log::MemoGelen).text();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(store.readNotice(), "Input/output error");
}

TEST(TrafficLogSpill, AnExportHoldsItsLogThroughAClear) {
    TempDir dir;
    TrafficLogs store;
    store.setMemoryBudget(kBudget);
    store.setSpillFolder(dir.path());
    Feed({&store}, 4 << 20, 12);
    ASSERT_GT(store.spilledBytes(), 0u);
    const std::string whole = store.timedLog(Log::memogelendec).text();
    std::string raw;
    store.copyReceived(0, store.receivedBytes(), raw);
    LogTextExport text(store.timedLog(Log::memogelendec));
    const std::unique_ptr<ExportSource> bytes = store.receivedExport();
    std::string written, writtenRaw;
    text.writeSome(1000, [&](std::string_view piece) { written += piece; });
    bytes->writeSome(1000, [&](std::string_view piece) { writtenRaw += piece; });
    // Cleared at once, and refilled, while the exports are under way.
    store.clear();
    EXPECT_EQ(store.receivedBytes(), 0u);
    EXPECT_EQ(store.spilledBytes(), 0u);
    Feed({&store}, 2 << 20, 13);
    const auto rest = Exported(text);
    EXPECT_TRUE(written + rest.first == whole);
    EXPECT_EQ(rest.second, 0);
    EXPECT_TRUE(writtenRaw + Exported(*bytes).first == raw);
}
