/*
 * Checks the Windows-style profile functions: ProfileGet and ProfileSet work on a file's text in
 * memory, while ReadProfileString and WriteProfileString read and rewrite a file on disk. Each
 * disk write reads the file, changes one entry and replaces the file by way of a temporary file
 * named from the path, a process id and a counter, waiting for the folder's turn through a
 * FolderLock so that concurrent writers lose nothing. The tests also fix how waits for a busy
 * folder share a FolderTurnWaitLimit, how mode and symbolic links survive a write, how failures
 * name the path, and how leftovers of ended writers are cleared.
 */
#include "core/errors.h"
#include "core/folder_turn.h"
#include "core/ini_file.h"
#include "support/permissions.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace km40r;
using km40r::test::PermissionsBind;
using km40r::test::ReadFile;
using km40r::test::TempDir;
using km40r::test::WriteFile;

TEST(ProfileGet, WindowsProfileSyntax) {
    // Line endings mix CRLF, a lone LF and a lone CR on purpose, a section header carries blanks
    // inside its brackets, and the text ends without a line break.
    const std::string file = "; comment line\r\n"
                             "[com]\r\n"
                             "port=COM3\r\n"
                             "  Baud  =  19200  \r\n"
                             "quoted=\"  padded  \"\r\n"
                             "single='x'\r\n"
                             "halfquote=\"x\r\n"
                             "empty=\r\n"
                             ";port=COM9\r\n"
                             "junk line without equals\r\n"
                             "tabbed\t=\tv\t\r\n"
                             "eq=a=b\r\n"
                             "[ Ayar ]\n"
                             "chhex=-1\r"
                             "dup=first\n"
                             "dup=second\n"
                             "[com]\n"
                             "port=COM7\n"
                             "later=only in second\n"
                             "[makro]\n"
                             "makro1=M\xFD\xF0\xFE\xDD\n"
                             "last=no line break";
    // Each row is a section, a key and the value ProfileGet must return; a missing section or key
    // reads as empty, the same as an empty value.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"com", "port", "COM3"},         // first section, first key win
        {"COM", "PORT", "COM3"},         // names ignore letter case
        {"com", "baud", "19200"},        // blanks around names and values
        {"com", "quoted", "  padded  "}, // a pair of quotes is taken off
        {"com", "single", "x"},
        {"com", "halfquote", "\"x"}, // unmatched quote stays
        {"com", "empty", ""},
        {"com", "tabbed", "v"},
        {"com", "eq", "a=b"}, // the first '=' splits
        {"com", "later", ""}, // a repeated section is not read
        {"com", "missing", ""},
        {"ayar", "chhex", "-1"}, // lone LF and lone CR end lines
        {"ayar", "dup", "first"},
        {"makro", "makro1", "M\xFD\xF0\xFE\xDD"}, // 1254 bytes as they are
        {"makro", "last", "no line break"},
        {"nosection", "port", ""},
    };
    for (const auto& [section, key, expected] : cases)
        EXPECT_EQ(ProfileGet(file, section, key), expected) << section << "/" << key;
}

TEST(ProfileSet, ChangesOnlyTheEntryAndKeepsEverythingElse) {
    // Rewriting an existing entry keeps the key's own spelling but drops the blanks around its
    // '='.
    const std::string file = "; keep me\r\n[com]\r\nPort = COM3\r\nbaud=9600\r\n\r\n[other]\nx=1\n";
    EXPECT_EQ(ProfileSet(file, "COM", "port", "COM4"),
              "; keep me\r\n[com]\r\nPort=COM4\r\nbaud=9600\r\n\r\n[other]\nx=1\n");
    // A new key goes after the last entry of its section.
    EXPECT_EQ(ProfileSet(file, "com", "parity", "Yok"),
              "; keep me\r\n[com]\r\nPort = COM3\r\nbaud=9600\r\nparity=Yok\r\n\r\n[other]\nx=1\n");
    // A new section goes at the end.
    EXPECT_EQ(ProfileSet(file, "makro", "makro1", ""), file + "[makro]\r\nmakro1=\r\n");
    // New lines are written with CRLF, and a last line lacking a break gets one first, so the new
    // entry or section starts on a line of its own.
    EXPECT_EQ(ProfileSet("", "com", "port", "COM1"), "[com]\r\nport=COM1\r\n");
    EXPECT_EQ(ProfileSet("[a]\r\nk=v", "a", "n", "w"), "[a]\r\nk=v\r\nn=w\r\n");
    EXPECT_EQ(ProfileSet("[a]", "a", "n", "w"), "[a]\r\nn=w\r\n");
    EXPECT_EQ(ProfileSet("x=1", "a", "n", "w"), "x=1\r\n[a]\r\nn=w\r\n");
}

TEST(ProfileSet, EveryValueReadsBackExactly) {
    const std::string values[] = {
        "",           "plain",    "  leading", "trailing  ", "\tTab",
        "\"quoted\"", "'single'", "\"half",    "a=b;c",      "\xFD\xF0\xFE\xDD\xD0\xDE",
        "\"",         " ",
    };
    for (const auto& v : values) {
        // Each value is written over an old one and must come back unchanged, so values with outer
        // blanks or quotes have to be stored in a form that ProfileGet undoes exactly.
        const std::string file = ProfileSet("[s]\r\nk=old\r\n", "s", "k", v);
        EXPECT_EQ(ProfileGet(file, "s", "k"), v) << file;
    }
    // Line breaks cannot live in a value; they never create entries or sections.
    const std::string file = ProfileSet("", "s", "k", "a\r\n[evil]\nx=1");
    // Each line-break character comes back as one blank: the CR LF gives two blanks and the LF
    // before x=1 gives one.
    EXPECT_EQ(ProfileGet(file, "s", "k"), "a  [evil] x=1");
    EXPECT_EQ(ProfileGet(file, "evil", "x"), "");
}

TEST(ProfileGet, GarbageNeverCrashesAndReadsAsMissing) {
    std::string garbage;
    // A linear congruential generator with a fixed seed makes the same garbage on every run; the
    // top byte of each state becomes one character.
    unsigned state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        garbage += static_cast<char>(state >> 24);
    }
    // Prefixes of 0, 1, 777 and all 20000 bytes: whatever the text holds, a set followed by a get
    // must give back the new value.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{777}, garbage.size()}) {
        const std::string part = garbage.substr(0, cut);
        ProfileGet(part, "com", "port");
        const std::string written = ProfileSet(part, "com", "port", "COM1");
        EXPECT_EQ(ProfileGet(written, "com", "port"), "COM1");
    }
    EXPECT_EQ(ProfileGet("[com\nport=COM5", "com", "port"), "COM5"); // unterminated header
    // The length 14 keeps the NUL byte in the string; a NUL after the closing bracket neither
    // spoils the header nor ends the reading.
    EXPECT_EQ(ProfileGet(std::string("[com]\0\nport=1\n", 14), "com", "port"), "1");
}

TEST(ProfileFile, WritesCreateAndUpdateTheFileOnDisk) {
    TempDir dir;
    const std::string path = dir.file("settings.ini");
    EXPECT_EQ(ReadProfileString(path, "com", "port"), ""); // missing file
    WriteProfileString(path, "com", "port", "COM1");
    WriteProfileString(path, "com", "baud", "9600");
    WriteProfileString(path, "com", "port", "COM2");
    // Rewriting port keeps its place ahead of baud instead of moving it to the end.
    EXPECT_EQ(ReadFile(path), "[com]\r\nport=COM2\r\nbaud=9600\r\n");
    EXPECT_EQ(ReadProfileString(path, "com", "port"), "COM2");
    // Nothing but the file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ProfileFile, LongValuesReadBackCutTo2047Characters) {
    TempDir dir;
    const std::string path = dir.file("s.ini");
    std::string value(3000, 'a');
    // Index 2046 is the 2047th character and index 2047 the 2048th, so a read cut to 2047 ends in
    // Z and never shows the Q.
    value[2046] = 'Z';
    value[2047] = 'Q';
    WriteProfileString(path, "s", "k", value);
    EXPECT_EQ(ReadFile(path), "[s]\r\nk=" + value + "\r\n"); // stored whole
    const std::string read = ReadProfileString(path, "s", "k");
    EXPECT_EQ(read.size(), 2047u);
    EXPECT_EQ(read.back(), 'Z');
}

TEST(ProfileFile, KeepsModeAndWritesThroughSymbolicLinks) {
    TempDir dir;
    const std::string real = dir.file("real.ini");
    WriteFile(real, "[s]\r\nk=1\r\n");
    ::chmod(real.c_str(), 0640);
    const std::string link = dir.file("link.ini");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // Writing through the link must change the target and leave the link a link rather than put a
    // plain file in its place.
    WriteProfileString(link, "s", "k", "2");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "[s]\r\nk=2\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The rewritten file keeps the target's 0640 mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ProfileFile, UnwritablePlacesFailWithTheFullPath) {
    TempDir dir;
    // A directory where the file should be, and a directory that does not exist.
    const std::string isDir = dir.file("taken.ini");
    std::filesystem::create_directory(isDir);
    const std::string noDir = dir.file("missing/s.ini");
    // Both places must fail with EIniFileError whose text names the path exactly as given, and the
    // directory in the way must survive.
    for (const std::string& path : {isDir, noDir}) {
        try {
            WriteProfileString(path, "s", "k", "v");
            ADD_FAILURE() << "wrote " << path;
        } catch (const EIniFileError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(isDir));
}

TEST(ProfileFile, ReadOnlyFileOrDirectoryIsNotChanged) {
    const PermissionsBind permissions; // also for root
    // The test only means something where file modes really refuse writes; the check asserts that
    // and reports why not otherwise.
    ASSERT_TRUE(permissions.binds()) << permissions.why();
    TempDir dir;
    const std::string path = dir.file("ro.ini");
    WriteFile(path, "[s]\r\nk=1\r\n");
    ::chmod(path.c_str(), 0444);
    // A 0444 file must make the write throw and stay exactly as it was.
    EXPECT_THROW(WriteProfileString(path, "s", "k", "2"), EIniFileError);
    EXPECT_EQ(ReadFile(path), "[s]\r\nk=1\r\n");
    ::chmod(path.c_str(), 0644);
    ::chmod(dir.path().c_str(), 0555);
    // A folder at 0555 refuses the write even though the file itself is writable again, and
    // refuses a new file as well.
    EXPECT_THROW(WriteProfileString(path, "s", "k", "2"), EIniFileError);
    EXPECT_THROW(WriteProfileString(dir.file("new.ini"), "s", "k", "2"), EIniFileError);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(ReadFile(path), "[s]\r\nk=1\r\n");
}

TEST(ProfileFile, WritesWaitForABusyFolderWithinTheirLimitInAllThenGoAhead) {
    // A holder of the folder's turn that never lets go.
    struct NeverFree : FolderLock {
        explicit NeverFree(int& tries) : tries(tries) {}
        // Answers Busy every time and counts each try in a counter owned by the test.
        Attempt tryTake() override {
            ++tries;
            return Attempt::Busy;
        }
        int& tries;
    };
    // A deque keeps references to earlier counters valid while push_back adds new ones, which a
    // vector would not.
    std::deque<int> tries; // per write
    // The opener is called once per write, so each write gets a counter of its own.
    SetFolderLockOpener([&](const std::string&) {
        tries.push_back(0);
        return std::make_unique<NeverFree>(tries.back());
    });
    // Puts the default opener back even when an assertion leaves the test early.
    struct Restore {
        ~Restore() { SetFolderLockOpener({}); }
    } const restore;
    TempDir dir;
    const std::string path = dir.file("km40r.ini");
    {
        // One 30 ms limit covers all five writes together: the first spends it retrying, the rest
        // try once each, and every write still goes ahead.
        const FolderTurnWaitLimit limit(std::chrono::milliseconds(30));
        for (int i = 0; i < 5; ++i)
            WriteProfileString(path, "com", "k" + std::to_string(i), std::to_string(i));
    }
    // The first write waited out the limit; the others had nothing left.
    ASSERT_EQ(tries.size(), 5u);
    EXPECT_GT(tries[0], 1);
    for (std::size_t i = 1; i < tries.size(); ++i)
        EXPECT_EQ(tries[i], 1) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadProfileString(path, "com", "k" + std::to_string(i)), std::to_string(i));
    // A new limit, a new wait; an inner limit takes what is left of the outer.
    tries.clear();
    {
        const FolderTurnWaitLimit outer(std::chrono::milliseconds(20));
        WriteProfileString(path, "com", "a", "1");
        // The inner limit is made after the outer one has run out, so it has nothing left and the
        // second write tries only once.
        const FolderTurnWaitLimit inner(std::chrono::milliseconds(20));
        WriteProfileString(path, "com", "b", "2");
    }
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_GT(tries[0], 1);
    EXPECT_EQ(tries[1], 1);
    EXPECT_EQ(ReadProfileString(path, "com", "b"), "2");
}

TEST(ProfileFile, TwoCopiesWritingAtOnceLoseNoWrite) {
    // Two processes write keys of their own into one file as fast as they
    // can; each write reads the file and replaces it, so without taking turns
    // one would replace the file with a version that lacks the other's latest
    // key.
    TempDir dir;
    const std::string path = dir.file("km40r.ini");
    WriteProfileString(path, "ayar", "start", "1");
    constexpr int kWrites = 100;
    // The children block reading this pipe until every write end is closed; the read then returns
    // end of file in both at about the same moment, which starts them together.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            char go;
            // Both start together, when the test closes the pipe.
            close(ready[1]);
            if (read(ready[0], &go, 1) < 0)
                _exit(2);
            // A thrown error ends the child with status 1 and a failed read with 2, so the parent
            // sees any failure in the exit status.
            try {
                for (int i = 0; i < kWrites; ++i)
                    WriteProfileString(path, "makro",
                                       "c" + std::to_string(c) + "_" + std::to_string(i),
                                       std::to_string(i));
            } catch (...) {
                _exit(1);
            }
            // _exit leaves without running exit handlers or flushing the buffers copied from the
            // parent.
            _exit(0);
        }
    }
    close(ready[0]);
    close(ready[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string file = ReadFile(path);
    int missing = 0;
    // Every one of the 200 keys, 100 per child, must read back with its own number.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kWrites; ++i)
            missing += ReadProfileString(path, "makro",
                                         "c" + std::to_string(c) + "_" + std::to_string(i)) !=
                       std::to_string(i);
    EXPECT_EQ(missing, 0);
    // Nothing but the file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ProfileFile, NewFilesOfWritersThatNoLongerRunAreRemovedByTheNextWrite) {
    TempDir dir;
    const std::string path = dir.file("km40r.ini");
    WriteProfileString(path, "com", "port", "COM1");
    // A process that has ended, and one that runs (this one's parent).
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string dead = "km40r.ini.tmp" + std::to_string(ended) + "_0";
    const std::string deadSecond = "km40r.ini.tmp" + std::to_string(ended) + "_17";
    const std::string running = "km40r.ini.tmp" + std::to_string(getppid()) + "_0";
    // Names that only look alike: no id and counter, an id that is no number, another file's
    // prefix, and an empty counter; none of them may be touched.
    const std::string others[] = {"km40r.ini.tmp", "km40r.ini.tmpx_0",
                                  "other.ini.tmp" + std::to_string(ended) + "_0",
                                  "km40r.ini.tmp" + std::to_string(ended) + "_"};
    for (const std::string& name : {dead, deadSecond, running})
        WriteFile(dir.file(name), "[com]\r\nport=CO");
    for (const std::string& name : others)
        WriteFile(dir.file(name), "not ours");

    // The next write removes the ended process's leftovers with any counter but keeps the one of
    // the running process.
    WriteProfileString(path, "com", "port", "COM2");
    EXPECT_FALSE(std::filesystem::exists(dir.file(dead)));
    EXPECT_FALSE(std::filesystem::exists(dir.file(deadSecond)));
    EXPECT_TRUE(std::filesystem::exists(dir.file(running)));
    for (const std::string& name : others)
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_EQ(ReadFile(path), "[com]\r\nport=COM2\r\n");
}
