/*
 * Turns an exchange record into the text km40r-cli prints. The received chunks are either joined
 * or listed one by one, and are rendered as they came, as hexadecimal bytes or as decimal bytes;
 * alternatively the whole record becomes one JSON line. Millisecond times become local clock text
 * or ISO 8601 text with the UTC offset, both through LocalTime.
 */
#include "output.h"

#include "core/byte_render.h"
#include "core/json_text.h"

#include <cstdio>
#include <ctime>

namespace km40r::cli {
namespace {

// Drops the milliseconds (1714647787125 gives 1714647787 seconds) and converts with localtime_r,
// which fills the caller's struct.
std::tm LocalTime(std::int64_t time) {
    const std::time_t seconds = static_cast<std::time_t>(time / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

} // namespace

std::string ExchangeRecord::receivedBytes() const {
    std::string bytes;
    for (const ReceivedChunk& chunk : received)
        bytes += chunk.bytes;
    return bytes;
}

std::string ClockText(std::int64_t time) {
    const std::tm t = LocalTime(time);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(time % 1000));
    return text;
}

std::string IsoTime(std::int64_t time) {
    const std::tm t = LocalTime(time);
    // tm_gmtoff is the offset east of UTC in seconds. Converted to minutes, 10800 gives 180 and
    // '+03:00', and -12600 gives -210 and '-03:30'.
    const long offset = t.tm_gmtoff / 60;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(time % 1000), offset < 0 ? '-' : '+',
                  (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
    return text;
}

std::string RenderExchange(const ExchangeRecord& record, OutputFormat format, bool timestamps,
                           bool nameDevice) {
    if (format == OutputFormat::Json)
        return "{\"device\":" + JsonString(record.device) + ",\"sent\":\"" +
               BytesToHex(record.sent) + "\",\"received\":\"" + BytesToHex(record.receivedBytes()) +
               "\",\"start\":\"" + IsoTime(record.start) + "\",\"end\":\"" + IsoTime(record.end) +
               "\"}\n";
    const auto render = [format](const std::string& bytes) {
        return format == OutputFormat::Hex   ? BytesToHex(bytes)
               : format == OutputFormat::Dec ? BytesToDec(bytes)
                                             : bytes;
    };
    std::string out;
    if (nameDevice)
        out += "[" + record.device + "]\n";
    if (timestamps) {
        for (const ReceivedChunk& chunk : record.received) {
            out += ClockText(chunk.time) + " " + render(chunk.bytes);
            // Hex and decimal text always get a line end. Plain text gets one only when the chunk
            // does not already end with '\n', so 'OK\r\n' is not followed by an empty line.
            if (format != OutputFormat::Text || !out.ends_with('\n'))
                out += '\n';
        }
    } else {
        out += render(record.receivedBytes());
        // Without timestamps, text output is the bytes exactly as received, with no line end
        // added.
        if (format != OutputFormat::Text)
            out += '\n';
    }
    return out;
}

} // namespace km40r::cli
