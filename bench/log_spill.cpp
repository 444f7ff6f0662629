// Measures the traffic-log store far beyond its memory budget.
//
// Streams GB (default 16; GB = 2^30 bytes, fractions allowed) of
// pseudo-random received bytes into a TrafficLogs store as fast as it takes
// them, in 4 KiB chunks, with a numbered command logged as sent after every
// 64 KiB received (the TCP modes: a line break in all three received logs),
// as a device streaming at full speed under a polling user would. The bytes
// beyond the store's memory budget go to a temporary file in $TMPDIR, which
// the benchmark points at a fresh folder of its own.
//
// Then it draws one screen (50 lines of 200 characters, through renderLine)
// of each of the six logs at the start (the oldest bytes, the first to leave
// memory), in the middle (at the middle column, as with both scroll bars
// half-way) and at the end, timing the first drawing of each screen, and
// checks every screen of the sent logs and of the received decimal and
// hexadecimal logs against the stream regenerated from its seed, and 1 MiB
// of received bytes at each place through copyReceived. After the store is
// destroyed it counts what is left in the folder: entries, and descriptors
// of this process still open on a file in it (an unnamed file has no entry
// but still holds its disk space while open).
//
// Usage: log_spill [GB]
//
// The exit status is non-zero when a checked byte or screen is wrong.
//
// Last line: spill_ingest_mb_s=X peak_rss_mb=X total_gb=X screen_ms_oldest=X files_left=N
#include "core/byte_render.h"
#include "core/traffic_log.h"
#include "process_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

using namespace km40r;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;
constexpr std::size_t kChunk = 4096;
constexpr std::uint64_t kSendEvery = 64 * 1024;
constexpr std::uint64_t kScreenLines = 50;
constexpr std::uint64_t kScreenColumns = 200;
constexpr std::uint64_t kCheckBytes = 1 << 20;
constexpr std::uint64_t kSeed = 0x5EED;

// Bytes [index * kChunk, (index + 1) * kChunk) of the received stream.
void streamBlock(std::uint64_t index, char* out) {
    std::uint64_t state = kSeed ^ (index * 0xD1B54A32D192ED03ull);
    for (std::size_t i = 0; i < kChunk; i += 8) {
        // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(out + i, &z, 8);
    }
}

// Bytes [from, from + count) of the received stream.
std::string streamBytes(std::uint64_t from, std::uint64_t count) {
    std::string out;
    char block[kChunk];
    for (std::uint64_t at = from; at < from + count;) {
        streamBlock(at / kChunk, block);
        const std::uint64_t in = at % kChunk;
        const std::uint64_t n = std::min<std::uint64_t>(kChunk - in, from + count - at);
        out.append(block + in, n);
        at += n;
    }
    return out;
}

// The command sent after the number-th 64 KiB (from 0).
std::string command(std::uint64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "<OKU,01,%07llu,>\r\n",
                  static_cast<unsigned long long>(number));
    return text;
}

std::uint64_t statusBytes(const char* field) {
    return bench::ProcessStatusBytes(field);
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The full text line `line` of a log should show; not checked for the
// received-text log, whose lines the random bytes break wherever they hold a
// CR or an LF (its bytes are checked through copyReceived instead).
struct Expected {
    bool checked = true;
    std::string text;
};

Expected expectedLine(TrafficLogs::Log log, std::uint64_t line, std::uint64_t sends,
                      std::uint64_t received) {
    using L = TrafficLogs::Log;
    Expected e;
    switch (log) {
    case L::MemoGelen:
        e.checked = false;
        break;
    case L::memogelenhex:
    case L::memogelendec: {
        // Line k holds the bytes received between the k-th send and the next.
        const std::uint64_t from = line * kSendEvery;
        if (from < received) {
            const std::string bytes =
                streamBytes(from, std::min<std::uint64_t>(kSendEvery, received - from));
            e.text = log == L::memogelenhex ? BytesToHex(bytes) : BytesToDec(bytes);
        }
        break;
    }
    case L::MemoGiden:
        // Each command ends with CR LF, so an empty line follows it.
        if (line < 2 * sends && line % 2 == 0) {
            e.text = command(line / 2);
            e.text.resize(e.text.size() - 2);
        }
        break;
    case L::memogidenhex:
    case L::memogidendec:
        if (line < sends)
            e.text = log == L::memogidenhex ? BytesToHex(command(line)) : BytesToDec(command(line));
        break;
    }
    return e;
}

struct Screen {
    double firstMs = 0; // the first drawing
    double againMs = 0; // the same screen drawn again
    std::uint64_t wrongLines = 0;
};

// Draws the screen of 50 lines from firstLine at column, twice, then checks it.
Screen drawScreen(const TrafficLogs& logs, TrafficLogs::Log which, std::uint64_t firstLine,
                  std::uint64_t column, std::uint64_t sends) {
    const LogContent& log = logs.log(which);
    const std::uint64_t lines = std::min(kScreenLines, log.lineCount() - firstLine);
    std::string shown[kScreenLines];
    Screen s;
    for (int round = 0; round < 2; ++round) {
        const auto t = Clock::now();
        for (std::uint64_t i = 0; i < lines; ++i) {
            shown[i].clear();
            log.renderLine(firstLine + i, column, kScreenColumns, shown[i]);
        }
        (round == 0 ? s.firstMs : s.againMs) = msSince(t);
    }
    for (std::uint64_t i = 0; i < lines; ++i) {
        const Expected e = expectedLine(which, firstLine + i, sends, logs.receivedBytes());
        if (!e.checked)
            continue;
        const std::string want =
            column < e.text.size() ? e.text.substr(column, kScreenColumns) : std::string();
        if (shown[i] != want)
            ++s.wrongLines;
    }
    return s;
}

// Counts the entries in folder and the descriptors of this process open on
// a file in it.
std::uint64_t filesLeft(const fs::path& folder, std::uint64_t& entries, std::uint64_t& open) {
    std::error_code ec;
    entries = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++entries;
    open = 0;
    const std::string prefix = folder.string() + "/";
    for (auto it = fs::directory_iterator("/proc/self/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (!linkError && target.string().compare(0, prefix.size(), prefix) == 0)
            ++open;
    }
    return entries + open;
}

const char* logName(TrafficLogs::Log log) {
    using L = TrafficLogs::Log;
    switch (log) {
    case L::MemoGiden:
        return "MemoGiden";
    case L::MemoGelen:
        return "MemoGelen";
    case L::memogidenhex:
        return "memogidenhex";
    case L::memogelenhex:
        return "memogelenhex";
    case L::memogidendec:
        return "memogidendec";
    case L::memogelendec:
        return "memogelendec";
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    const double gigabytes = argc > 1 ? std::strtod(argv[1], nullptr) : 16.0;
    if (argc > 2 || !(gigabytes > 0)) {
        std::fprintf(stderr, "usage: log_spill [GB]\n");
        return 2;
    }
    // Whole chunks; at least one.
    const std::uint64_t total =
        std::max<std::uint64_t>(1, std::uint64_t(gigabytes * kGiB) / kChunk) * kChunk;

    // A fresh folder for the store's temporary files.
    const char* tmp = std::getenv("TMPDIR");
    std::string folderTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/log_spill.XXXXXX";
    if (::mkdtemp(folderTemplate.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = folderTemplate;
    ::setenv("TMPDIR", folder.c_str(), 1);
    std::printf("streaming %.2f GB in %zu-byte chunks, a send every %llu KiB, memory budget %.0f "
                "MB; temporary files in %s\n",
                double(total) / kGiB, kChunk, static_cast<unsigned long long>(kSendEvery / 1024),
                double(kLogMemoryBudget) / kMiB, folder.c_str());

    auto logs = std::make_unique<TrafficLogs>();
    const std::uint64_t rssBefore = statusBytes("VmRSS:");
    std::uint64_t sends = 0;
    char chunk[kChunk];
    const auto start = Clock::now();
    auto lastReport = start;
    std::uint64_t lastReportBytes = 0;
    for (std::uint64_t done = 0; done < total;) {
        streamBlock(done / kChunk, chunk);
        logs->appendReceived(std::string_view(chunk, kChunk));
        done += kChunk;
        if (done % kSendEvery == 0)
            logs->logSent(command(sends++), true);
        if (done % (1ull << 30) == 0 || done == total) {
            const auto now = Clock::now();
            const double s = std::chrono::duration<double>(now - lastReport).count();
            std::printf("%6.2f GB: %6.1f MB/s; resident %.1f MB (peak %.1f); store %.1f MB in "
                        "memory, %.1f MB in the file\n",
                        double(done) / kGiB, double(done - lastReportBytes) / kMiB / s,
                        double(statusBytes("VmRSS:")) / kMiB, double(statusBytes("VmHWM:")) / kMiB,
                        double(logs->memoryBytes()) / kMiB, double(logs->spilledBytes()) / kMiB);
            std::fflush(stdout);
            lastReport = now;
            lastReportBytes = done;
        }
    }
    const double ingestSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double ingestMbS = double(total) / kMiB / ingestSeconds;
    std::printf("ingest: %.2f GB and %llu sends in %.1f s = %.1f MB/s; resident %.1f MB at the "
                "start\n",
                double(total) / kGiB, static_cast<unsigned long long>(sends), ingestSeconds,
                ingestMbS, double(rssBefore) / kMiB);

    // One screen of each log at the start, the middle and the end.
    using L = TrafficLogs::Log;
    const L all[] = {L::MemoGiden,    L::MemoGelen,    L::memogidenhex,
                     L::memogelenhex, L::memogidendec, L::memogelendec};
    double oldest = 0;
    std::uint64_t wrong = 0;
    for (const char* place : {"start", "middle", "end"}) {
        for (L which : all) {
            const LogContent& log = logs->log(which);
            const std::uint64_t count = log.lineCount();
            const std::uint64_t last = count - std::min(count, kScreenLines);
            std::uint64_t line = 0, column = 0;
            if (std::strcmp(place, "middle") == 0) {
                line = last / 2;
                column = log.maxLineLength() / 2;
            } else if (std::strcmp(place, "end") == 0) {
                line = last;
            }
            const Screen s = drawScreen(*logs, which, line, column, sends);
            std::printf("screen of %-13s at the %-6s (line %llu, column %llu): %.3f ms, again "
                        "%.3f ms%s\n",
                        logName(which), place, static_cast<unsigned long long>(line),
                        static_cast<unsigned long long>(column), s.firstMs, s.againMs,
                        s.wrongLines ? " WRONG" : "");
            if (std::strcmp(place, "start") == 0)
                oldest = std::max(oldest, s.firstMs);
            wrong += s.wrongLines;
        }
    }

    // The received bytes themselves, at each place.
    std::uint64_t wrongBytes = 0;
    const std::uint64_t received = logs->receivedBytes();
    const std::uint64_t checkLength = std::min(kCheckBytes, received);
    for (std::uint64_t from : {std::uint64_t{0}, (received - checkLength) / 2 / kChunk * kChunk,
                               received - checkLength}) {
        std::string got;
        logs->copyReceived(from, checkLength, got);
        const std::string want = streamBytes(from, checkLength);
        for (std::size_t i = 0; i < checkLength; ++i)
            wrongBytes += i >= got.size() || got[i] != want[i];
    }
    if (received != total) {
        std::printf("the store holds %llu received bytes, %llu were given\n",
                    static_cast<unsigned long long>(received),
                    static_cast<unsigned long long>(total));
        ++wrong;
    }
    std::printf("checked: %llu wrong lines on screen, %llu wrong bytes of %llu read back\n",
                static_cast<unsigned long long>(wrong), static_cast<unsigned long long>(wrongBytes),
                static_cast<unsigned long long>(3 * checkLength));

    const std::uint64_t peak = statusBytes("VmHWM:");
    std::uint64_t entries = 0, open = 0;
    filesLeft(folder, entries, open);
    std::printf("before destroying the store: %llu entries in the folder, %llu open descriptors "
                "on files in it\n",
                static_cast<unsigned long long>(entries), static_cast<unsigned long long>(open));
    const auto destroyStart = Clock::now();
    logs.reset();
    const double destroyMs = msSince(destroyStart);
    const std::uint64_t left = filesLeft(folder, entries, open);
    std::printf("store destroyed in %.1f ms: %llu entries left in the folder, %llu open "
                "descriptors on files in it\n",
                destroyMs, static_cast<unsigned long long>(entries),
                static_cast<unsigned long long>(open));
    std::error_code ec;
    fs::remove_all(folder, ec);

    std::printf("spill_ingest_mb_s=%.1f peak_rss_mb=%.1f total_gb=%.2f screen_ms_oldest=%.3f "
                "files_left=%llu\n",
                ingestMbS, double(peak) / kMiB, double(total) / kGiB, oldest,
                static_cast<unsigned long long>(left));
    return wrong == 0 && wrongBytes == 0 ? 0 : 1;
}
