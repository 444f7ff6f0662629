// SpillFile: the logs' temporary file, behind a small interface.
//
// Principles of operation: the log store writes the chunks it moves out of
// memory at fixed offsets and reads them back from there; nothing else. The
// system's file (MakeSpillFile) has no name: it is made without one where
// the file system can (O_TMPFILE), else named and unlinked at once, so no
// other program sees it and it disappears with the process however it ends.
// Its last close, which frees its space, runs on a thread of its own, so that
// releasing a file of gigabytes never holds up the caller. Tests give the
// store a maker of their own (a file whose reads fail, say).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace km40r {

class SpillFile {
public:
    virtual ~SpillFile() = default;
    // Writes all n bytes at offset: 0, or the errno of what failed.
    virtual int write(const char* data, std::size_t n, std::uint64_t offset) = 0;
    // Reads all n bytes at offset: 0, or the errno of what failed (EIO for a
    // file that ends early).
    virtual int read(char* data, std::size_t n, std::uint64_t offset) = 0;
};

// Makes a spill file in `folder`: the file, or null with `error` set to the
// errno of what failed.
using SpillFileMaker =
    std::function<std::unique_ptr<SpillFile>(const std::string& folder, int& error)>;

// The system's spill file.
std::unique_ptr<SpillFile> MakeSpillFile(const std::string& folder, int& error);

} // namespace km40r
