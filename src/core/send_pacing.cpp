/*
 * Cuts bytes into paced write steps and computes how long bytes take on the line, so each wait
 * starts after the bytes before it have left.
 */
#include "core/send_pacing.h"

namespace km40r {

PacedStep NextPacedStep(std::string_view bytes, const SendPacing& pacing) {
    if (bytes.empty())
        return {};
    if (pacing.byteMs > 0) {
        const bool lineEnd = bytes.front() == kPacedLineEnd;
        // Example: with byteMs 5 and lineEndMs 20, "\nab" gives {1, 25} and "ab" gives {1, 5}.
        return {1, pacing.byteMs + (lineEnd && pacing.lineEndMs > 0 ? pacing.lineEndMs : 0)};
    }
    if (pacing.lineEndMs > 0) {
        const std::size_t end = bytes.find(kPacedLineEnd);
        if (end != std::string_view::npos)
            return {end + 1, pacing.lineEndMs};
    }
    return {bytes.size(), 0};
}

std::int64_t LineTimeNs(std::size_t bytes, std::uint64_t bytesPerSecond) {
    if (bytesPerSecond == 0)
        return 0;
    constexpr std::uint64_t kSecond = 1'000'000'000;
    // Splitting off whole seconds keeps the product at part × 10^9. For example, 100 bytes at 960
    // per second gives 104166667 ns.
    const std::uint64_t whole = bytes / bytesPerSecond;
    const std::uint64_t part = bytes % bytesPerSecond;
    return static_cast<std::int64_t>(whole * kSecond +
                                     (part * kSecond + bytesPerSecond - 1) / bytesPerSecond);
}

SendPacing SendPacingFromSettings(const SettingReader& stored) {
    SendPacing pacing;
    pacing.lineEndMs = AddedOptionNumber(stored, kLineEndPauseEntry, kPacingMinMs, kPacingMaxMs);
    pacing.byteMs = AddedOptionNumber(stored, kBytePauseEntry, kPacingMinMs, kPacingMaxMs);
    return pacing;
}

} // namespace km40r
