// SessionFile: a file that a session log appends to, behind a small interface.
//
// Principles of operation: the session log only ever appends to its files;
// nothing else. The system's file (OpenSessionFile) is opened for appending,
// made when missing, and what it held stays before what is added. Tests open
// files of their own (a disk that fills, a write that fails).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace km40r {

class SessionFile {
public:
    virtual ~SessionFile() = default;
    // Appends all n bytes: 0, or the errno of what failed.
    virtual int append(const char* data, std::size_t n) = 0;
};

// Opens a file to append to: the file, or null with `error` set to the errno
// of what failed. `path` is in the system's encoding.
using SessionFileOpener =
    std::function<std::unique_ptr<SessionFile>(const std::string& path, int& error)>;

// The system's file.
std::unique_ptr<SessionFile> OpenSessionFile(const std::string& path, int& error);

} // namespace km40r
