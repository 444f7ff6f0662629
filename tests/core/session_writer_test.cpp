/*
 * Checks SessionWriter. It gathers bytes added per file index into a batch and passes the batch to
 * the disk on handOver, or by itself once the batch reaches kSessionBatchBytes. It stops a file on
 * a write error or when the disk falls too far behind, and reports its state. Most tests open
 * files through the SessionFiles double, which counts appends and can limit room or hold writes;
 * the last test uses OpenSessionFile on a temporary folder.
 */
#include "core/session_writer.h"
#include "support/session_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace km40r {
namespace {

using test::ReadFile;
using test::SessionFiles;
using test::TempDir;
using test::WriteFile;

// A path's place in the list is the file index later passed to add.
std::vector<std::unique_ptr<SessionFile>> Open(SessionFiles& files,
                                               std::initializer_list<const char*> paths) {
    std::vector<std::unique_ptr<SessionFile>> opened;
    for (const char* path : paths) {
        int error = -1;
        opened.push_back(files.opener()(path, error));
    }
    return opened;
}

TEST(SessionWriterTest, WritesEachFilesBytesInOrderOnlyOnceTheyAreHandedOver) {
    SessionFiles files;
    SessionWriter writer(Open(files, {"a", "b"}));
    writer.add(0, "AB");
    writer.add(1, "x");
    writer.add(0, "C");
    writer.drain();
    // Bytes stay batched, four across both files, until handOver.
    EXPECT_EQ(files.appends(), 0u); // a chunk is not a write
    EXPECT_EQ(writer.batched(), 4u);
    writer.handOver();
    writer.drain();
    EXPECT_EQ(files.content("a"), "ABC");
    EXPECT_EQ(files.content("b"), "x");
    // After handOver and drain, "ABC" reaches a in one append and "x" reaches b in another.
    EXPECT_EQ(files.appends(), 2u); // one write per file and batch
    EXPECT_EQ(writer.written(), 4u);
    EXPECT_EQ(writer.state(), SessionWriter::State::Writing);
}

TEST(SessionWriterTest, ABigBatchIsHandedOverWithoutWaitingForTheCaller) {
    SessionFiles files;
    SessionWriter writer(Open(files, {"a"}));
    const std::string big(kSessionBatchBytes, 'z');
    // A batch that reaches kSessionBatchBytes is handed over inside add itself, so nothing stays
    // batched.
    writer.add(0, big);
    EXPECT_EQ(writer.batched(), 0u);
    writer.drain();
    EXPECT_EQ(files.content("a"), big);
}

TEST(SessionWriterTest, AFullDiskStopsTheFileWhereItIsAndDropsTheRest) {
    SessionFiles files;
    // With room for 5 bytes, "1234" fits, and of "5678" only "5" lands before ENOSPC. The writer
    // turns Failed, keeps index 0 as the failed file, and later bytes are dropped, leaving no
    // backlog.
    files.room = 5;
    SessionWriter writer(Open(files, {"a"}));
    writer.add(0, "1234");
    writer.handOver();
    writer.add(0, "5678");
    writer.handOver();
    writer.drain();
    EXPECT_EQ(writer.state(), SessionWriter::State::Failed);
    EXPECT_EQ(writer.error(), ENOSPC);
    EXPECT_EQ(writer.failedFile(), 0u);
    writer.add(0, "9");
    writer.handOver();
    writer.drain();
    EXPECT_EQ(files.content("a"), "12345");
    EXPECT_EQ(writer.backlog(), 0u);
}

TEST(SessionWriterTest, ADiskSlowerThanTheLimitStopsTheFileAndNeverHoldsUpTheCaller) {
    SessionFiles files;
    files.hold(); // the disk takes nothing for now
    std::string all;
    {
        // 100 caps the backlog in bytes. With the disk held, the 30-byte parts queue until the
        // next would pass the cap, and then the writer turns FellBehind, which ends the loop.
        SessionWriter writer(Open(files, {"a"}), 100);
        // The first batch is out with the disk; the next ones wait, up to the limit.
        for (int i = 0; i < 20 && writer.state() == SessionWriter::State::Writing; ++i) {
            const std::string part(30, char('a' + i));
            writer.add(0, part);
            writer.handOver(); // returns although the disk holds every write
            all += part;
        }
        EXPECT_EQ(writer.state(), SessionWriter::State::FellBehind);
        EXPECT_LE(writer.backlog(), 100u);
        writer.add(0, "later");
        // Once the held writes go through and the writer is destroyed at the block's end, the file
        // holds the session's opening bytes, shorter than all that was added.
        files.release();
    }
    // What the disk got is the session from its start, without a hole.
    const std::string got = files.content("a");
    EXPECT_LT(got.size(), all.size());
    EXPECT_EQ(got, all.substr(0, got.size()));
}

TEST(SessionWriterTest, TheSystemsFileKeepsWhatItHeldAndAppends) {
    TempDir dir;
    const std::string path = dir.file("kayit.log");
    WriteFile(path, "before\n");
    {
        int error = -1;
        std::vector<std::unique_ptr<SessionFile>> opened;
        // The file is opened for appending, so "before\n" stays. Destroying the writer writes
        // "after" even without handOver; a missing folder gives null and ENOENT.
        opened.push_back(OpenSessionFile(path, error));
        ASSERT_EQ(error, 0);
        SessionWriter writer(std::move(opened));
        writer.add(0, "after");
    }
    EXPECT_EQ(ReadFile(path), "before\nafter");
    int error = 0;
    EXPECT_EQ(OpenSessionFile(dir.file("missing/kayit.log"), error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

} // namespace
} // namespace km40r
