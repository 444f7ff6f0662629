// Reading one table of a Jet 4 database through libmdb, in a process of its
// own.
//
// Principles of operation: libmdb trusts the file it reads. On a damaged or
// hostile file it may read past its buffers, crash, allocate without bound
// or loop, and it prints its own messages, hex dumps of what it cannot
// parse among them, to stdout and stderr. So the read runs in a
// small program of its own, km40r-jet-reader (jet_reader_main.cpp), started
// with posix_spawn (never fork: a forked copy of a threaded program may find
// a lock held by another thread and wait forever). It never opens a path:
// the parent has already read and checked the bytes, and hands them over as
// the reader's standard input, a file in memory.
//
//   - the reader runs with no environment (libmdb reads MDBICONV, which
//     would change the text encoding, MDBOPTS and MDBPATH from it), default
//     signal actions, stdout and stderr on /dev/null, and no other
//     descriptor but a pipe of its own for its answer (named on its command
//     line), so that nothing libmdb prints can mix with the answer; it
//     limits its own address space (RLIMIT_AS) to ReadLimits::maxMemory
//     beyond the file's size before it reads anything, rewrites its copy of
//     the bytes so that libmdb takes exactly the live rows
//     (jet_live_rows.h), finds the table and the asked-for fields, checks
//     their types, checks the structure of the table's pages and those of
//     the system catalogue, reads at most ReadLimits::maxRows rows, checks
//     that libmdb took exactly the rows the pages hold (the row count a
//     table definition states is not kept exact by the engine, and is not
//     used), and writes the result to that pipe: a status, the rows as
//     UTF-8 fields, an end mark;
//   - the parent reads that pipe until the end, with a deadline and a limit
//     on the bytes, kills the reader when either is passed, reaps it, and
//     checks the message strictly, rows counted against the limit. A reader
//     that cannot start is Status::NoReader, the installation's fault. A
//     crash (an allocation past the memory limit ends the reader), a
//     non-zero exit, a timeout, a short or malformed message, more rows
//     than the limit, or damaged pages (a page that is not what the usage
//     map says, a zeroed page, a row outside its page, a row libmdb cannot
//     read) all come back as Status::Damaged, with what was found in
//     `detail`, never as a partial result.
//
// The reader program is looked for beside the running executable (through
// /proc/self/exe, so a link to the program in the user's folder leads to
// the installed program's folder), then in <prefix>/libexec/km40r for the
// tools installed in <prefix>/bin, and, for programs run from the build
// folder (the tests), in the build folder's src/app (ReaderPlaces()).
//
// Rows come in the table's physical order (the order libmdb reads them).
// NULL and empty text both read as an empty text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace km40r::jet {

// What a field must be.
enum class FieldKind {
    Text, // Text
    Long, // Long Integer (autonumber or not)
};

struct FieldSpec {
    std::string name; // compared without regard to ASCII letter case
    FieldKind kind = FieldKind::Text;
};

struct ReadLimits {
    std::chrono::milliseconds timeout{15000};
    std::size_t maxBytes = std::size_t{256} << 20; // of the reader's message
    // Rows of the table, and of the system catalogue. A device's catalogue
    // holds hundreds; the limit keeps a hostile file of millions of empty
    // rows from taking gigabytes here.
    std::size_t maxRows = 100000;
    // The reader's address space beyond the file's size.
    std::size_t maxMemory = std::size_t{512} << 20;
    std::string reader; // the reader program; empty: ReaderProgram()
};

struct TableContent {
    enum class Status {
        Ok,
        NoTable,   // no user table of that name
        NoField,   // `field` is missing
        WrongType, // `field` has another type, named in `actualType`
        Damaged,   // libmdb could not read the file; `detail` says why
        // The reader program cannot be started: the installation is at
        // fault, not the file. `field` is the program tried, `detail` the
        // system's reason ("missing" when it is found nowhere), and
        // `readerPlaces` where it was looked for.
        NoReader,
    };
    Status status = Status::Damaged;
    std::string field;                          // NoField, WrongType; NoReader: the program
    std::string actualType;                     // WrongType: "Memo", "Integer", ...
    std::string detail;                         // Damaged: for diagnostics only
    std::vector<std::vector<std::string>> rows; // Ok: one UTF-8 text per field
    std::vector<std::string> readerPlaces;      // NoReader
};

// The places the reader program km40r-jet-reader is looked for, in order
// (see above).
std::vector<std::string> ReaderPlaces();

// The reader program that ReadTable starts: the first of ReaderPlaces()
// that holds an executable file; the first place when none does.
std::string ReaderProgram();

// Reads the named fields of every row of a table from a database file's
// bytes. The caller checks the header page (jet_header.h) first.
TableContent ReadTable(std::string_view file, std::string_view table,
                       const std::vector<FieldSpec>& fields, const ReadLimits& limits = {});

} // namespace km40r::jet
