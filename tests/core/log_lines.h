// The lines of a log as its views show them, for the log tests.
#pragma once

#include "core/traffic_log.h"

#include <string>
#include <vector>

namespace km40r::test {

using Lines = std::vector<std::string>;

inline Lines lines(const LogContent& log) {
    Lines out;
    for (std::uint64_t i = 0; i < log.lineCount(); ++i) {
        std::string line;
        log.renderLine(i, 0, log.lineLength(i), line);
        out.push_back(line);
    }
    return out;
}

} // namespace km40r::test
