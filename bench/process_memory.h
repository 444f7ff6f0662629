// The benchmarks' view of their own memory.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace km40r::bench {

// A memory field of /proc/self/status ("VmRSS:", "VmHWM:", ...) in bytes; 0
// when it is not there.
inline std::uint64_t ProcessStatusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == field) {
            std::uint64_t kb = 0;
            in >> kb;
            return kb * 1024;
        }
        std::getline(in, key);
    }
    return 0;
}

} // namespace km40r::bench
