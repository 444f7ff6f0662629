// Measures finding in the traffic logs and saving a log to a file.
//
// Builds a log of GB (default 1; GB = 1e9 bytes, fractions allowed) in a
// TrafficLogs store with its default memory budget, so that most of it is in
// the store's temporary file, as in the program after a long session: four
// fifths received (device text in lines of about 64 characters), one fifth
// sent (a 16 KiB command after every 64 KiB received, in a TCP mode, and a
// status line after every 16 commands). A pattern is placed once, near the
// end of the received bytes and near the end of the sent data.
//
// Then it searches each view kind for the pattern from the log's start (the
// received and sent text logs, case-sensitive and case-insensitive; the
// received and sent decimal and hexadecimal logs, as byte values), checks
// each match, and measures the bytes of log searched (from the start to the
// match) per second. It then looks for a time no line has in the received
// text log shown with times, as the find bar does, which compares the time
// of every line: the received bytes searched per second. Then it saves the received text log, the
// received hexadecimal log and the received text log with the times of its lines to files in a
// temporary folder with the window's save job (LogSaveJob: slices on the event loop, a temporary
// file renamed at the end, on disk before the rename), measures the megabytes of file written per
// second, checks each file's size and first megabyte, and deletes it.
//
// Usage: log_find [GB]
//
// The exit status is non-zero when a match or a file is wrong.
//
// Last line: find_gb_s=X save_mb_s=Y find_times_gb_s=Z (the slowest search,
// the slowest save, the search of the times; the saves include the received
// text log shown with the time of each line)
#include "core/log_find.h"
#include "app/log_save.h"
#include "core/byte_render.h"
#include "core/log_export.h"
#include "core/traffic_log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

using namespace km40r;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using L = TrafficLogs::Log;
constexpr std::uint64_t kSendEvery = 64 * 1024;
constexpr std::uint64_t kCommand = 16 * 1024;
constexpr const char* kPattern = "KM40R-ARANAN-DESEN-7Q";

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Device text: printable characters in lines of about 64, CR LF between.
std::string DeviceText(std::size_t size) {
    std::string text(size, '\0');
    std::uint64_t state = 0x5EED;
    std::size_t column = 0;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto r = static_cast<unsigned>(state >> 33);
        if (column >= 56 + r % 16 && i + 1 < size) {
            text[i++] = '\r';
            text[i] = '\n';
            column = 0;
        } else {
            text[i] = static_cast<char>(' ' + r % 95);
            ++column;
        }
    }
    return text;
}

struct Built {
    std::uint64_t receivedAt = 0; // where the pattern is in the received bytes
    std::uint64_t sentAt = 0;     // where the pattern is in the sent buffer
    std::uint64_t sentBytes = 0;  // bytes of the sent buffer
    std::uint64_t sends = 0;
};

Built Build(TrafficLogs& logs, std::uint64_t total) {
    const std::string text = DeviceText(8 << 20);
    const std::uint64_t received = total / 5 * 4;
    Built b;
    std::uint64_t done = 0;
    std::uint64_t sentData = 0;
    bool receivedPlaced = false;
    bool sentPlaced = false;
    const auto piece = [&](std::uint64_t at, std::uint64_t n) {
        return std::string_view(text).substr(at % (text.size() - n), n);
    };
    while (done < received) {
        std::string chunk(piece(done * 7, std::min(kSendEvery, received - done)));
        if (!receivedPlaced && done + chunk.size() >= received / 100 * 99) {
            chunk.replace(100, std::strlen(kPattern), kPattern);
            b.receivedAt = logs.receivedBytes() + 100;
            receivedPlaced = true;
        }
        logs.appendReceived(chunk);
        done += chunk.size();
        std::string command(piece(done * 3 + 11, kCommand));
        sentData += command.size();
        if (!sentPlaced && sentData >= received / 4 / 100 * 99) {
            command.replace(200, std::strlen(kPattern), kPattern);
            b.sentAt = b.sentBytes + 200;
            sentPlaced = true;
        }
        logs.logSent(command, true);
        b.sentBytes += command.size();
        ++b.sends;
        if (b.sends % 16 == 0) {
            const std::string status = "TCP Client Ba\xF0land\xFD " + std::to_string(b.sends);
            logs.addSentTextLine(status);
            b.sentBytes += status.size();
        }
    }
    return b;
}

struct Search {
    const char* name;
    L log;
    bool ignoreCase;
    std::uint64_t searched; // bytes of the buffer before the match
};

// Saves a log through the window's save job; returns MB/s, or -1 when the
// file is wrong.
double Save(const LogContent& log, const fs::path& file,
            std::optional<std::uint64_t> expectedSize) {
    LogSaveJob job(std::make_unique<LogTextExport>(log), QString::fromStdString(file.string()));
    bool saved = false;
    QEventLoop loop;
    QObject::connect(&job, &LogSaveJob::finished, &loop, [&](bool ok) {
        saved = ok;
        loop.quit();
    });
    const auto start = Clock::now();
    job.start();
    if (job.running())
        loop.exec();
    const double seconds = secondsSince(start);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    std::string head(1 << 20, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    std::string want;
    log.writeText({}, log.end(), head.size(), [&](std::string_view p) { want += p; });
    want.resize(std::min(want.size(), head.size()));
    fs::remove(file, ec);
    const bool right = saved && (!expectedSize || size == *expectedSize) && head == want;
    std::printf("saved %s: %.1f MB in %.2f s = %.1f MB/s%s%s\n", file.filename().c_str(),
                double(size) / 1e6, seconds, double(size) / 1e6 / seconds,
                saved ? "" : (" FAILED: " + job.error().toStdString()).c_str(),
                right || !saved ? "" : " WRONG");
    return right ? double(size) / 1e6 / seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double gigabytes = argc > 1 ? std::strtod(argv[1], nullptr) : 1.0;
    if (argc > 2 || !(gigabytes > 0)) {
        std::fprintf(stderr, "usage: log_find [GB]\n");
        return 2;
    }
    const auto total = std::max<std::uint64_t>(std::uint64_t(gigabytes * 1e9), 4 * kSendEvery);

    const char* tmp = std::getenv("TMPDIR");
    std::string folderTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/log_find.XXXXXX";
    if (::mkdtemp(folderTemplate.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = folderTemplate;

    auto logs = std::make_unique<TrafficLogs>();
    logs->setSpillFolder(folder.string());
    const auto buildStart = Clock::now();
    const Built built = Build(*logs, total);
    std::printf("built %.2f GB of log (%.2f GB received, %.2f GB sent, %llu sends) in %.1f s; "
                "%.2f GB in the temporary file, memory budget %.0f MiB\n",
                double(logs->receivedBytes() + built.sentBytes) / 1e9,
                double(logs->receivedBytes()) / 1e9, double(built.sentBytes) / 1e9,
                static_cast<unsigned long long>(built.sends), secondsSince(buildStart),
                double(logs->spilledBytes()) / 1e9, double(kLogMemoryBudget) / (1 << 20));

    const Search searches[] = {
        {"received text", L::MemoGelen, false, built.receivedAt},
        {"received text, any case", L::MemoGelen, true, built.receivedAt},
        {"received decimal", L::memogelendec, false, built.receivedAt},
        {"received hexadecimal", L::memogelenhex, false, built.receivedAt},
        {"sent text", L::MemoGiden, false, built.sentAt},
        {"sent text, any case", L::MemoGiden, true, built.sentAt},
        {"sent decimal", L::memogidendec, false, built.sentAt},
        {"sent hexadecimal", L::memogidenhex, false, built.sentAt},
    };
    double slowest = 1e300;
    bool wrong = false;
    for (const Search& s : searches) {
        const LogContent& log = logs->log(s.log);
        std::string pattern = kPattern;
        if (s.ignoreCase)
            for (char& c : pattern)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto start = Clock::now();
        const std::optional<LogMatch> m = log.find({pattern, s.ignoreCase}, {}, true);
        const double seconds = secondsSince(start);
        const std::string shown = m ? log.text(m->from, m->to) : std::string();
        const std::string expected = log.notation() == LogNotation::Decimal ? BytesToDec(kPattern)
                                     : log.notation() == LogNotation::Hexadecimal
                                         ? BytesToHex(kPattern)
                                         : kPattern;
        const double gbs = double(s.searched) / 1e9 / seconds;
        std::printf("find in %-26s %.3f GB searched in %.3f s = %.2f GB/s%s\n", s.name,
                    double(s.searched) / 1e9, seconds, gbs, shown == expected ? "" : " WRONG");
        wrong = wrong || shown != expected;
        slowest = std::min(slowest, gbs);
    }

    // A time no line has ("99:99"): every line's time is compared.
    double timesGbS = 0;
    {
        const LogContent& timed = logs->timedLog(L::MemoGelen);
        const auto start = Clock::now();
        const std::optional<LogMatch> m =
            FindShown(timed, ShownQuery{{"99:99", false}, "99:99"}, {}, true);
        const double seconds = secondsSince(start);
        timesGbS = double(logs->receivedBytes()) / 1e9 / seconds;
        std::printf("find a time in received text with times: %llu lines, %.3f GB in %.3f s = "
                    "%.2f GB/s%s\n",
                    static_cast<unsigned long long>(timed.lineCount()),
                    double(logs->receivedBytes()) / 1e9, seconds, timesGbS, m ? " WRONG" : "");
        wrong = wrong || m.has_value();
    }

    const std::uint64_t received = logs->receivedBytes();
    const double textMbS =
        Save(logs->log(L::MemoGelen), folder / "MemoGelen.txt", received + 2 * built.sends);
    const double hexMbS = Save(logs->log(L::memogelenhex), folder / "memogelenhex.txt",
                               3 * received + 2 * built.sends);
    // As shown with the time of each line: every line is written with its
    // time in front.
    const double timedMbS =
        Save(logs->timedLog(L::MemoGelen), folder / "MemoGelen-times.txt", std::nullopt);
    wrong = wrong || textMbS < 0 || hexMbS < 0 || timedMbS < 0;

    logs.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::printf("find_gb_s=%.2f save_mb_s=%.1f find_times_gb_s=%.2f\n", slowest,
                std::min({textMbS, hexMbS, timedMbS}), timesGbS);
    return wrong ? 1 : 0;
}
