// What km40r-cli prints of an exchange.
//
// Principles of operation: every exchange with a device gives one record:
// the device's name, the bytes sent (framing and data, in order), the
// chunks received with their times of arrival, and the times the exchange
// started and ended. RenderExchange prints it in the chosen format:
//   text  the received bytes exactly as they came (code page 1254);
//   hex   BytesToHex of the received bytes ("3C-4F-4B-...-0D-0A-"), then a
//         line end;
//   dec   BytesToDec likewise ("60-79-75-...-13-10-");
//   json  one line: {"device":"...","sent":"<hex>","received":"<hex>",
//         "start":"<time>","end":"<time>"}, the bytes as BytesToHex gives
//         them, the times local ISO 8601 with milliseconds and the offset
//         from UTC ("2024-05-02T14:03:07.125+03:00").
// With timestamps (text, hex, dec), each received chunk is a line of its
// own: "HH:MM:SS.mmm " (local time of arrival), the chunk rendered, and a
// line end unless the chunk already ends with one (text). With the device
// named (the server link: several devices), the record opens with a line
// "[ADDRESS (SOCKET)]".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli_options.h"

namespace km40r::cli {

struct ReceivedChunk {
    std::int64_t time; // milliseconds since the epoch
    std::string bytes;
};

struct ExchangeRecord {
    std::string device; // UTF-8
    std::string sent;
    std::vector<ReceivedChunk> received;
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::string receivedBytes() const;
};

std::string RenderExchange(const ExchangeRecord& record, OutputFormat format, bool timestamps,
                           bool nameDevice);

// "HH:MM:SS.mmm", local time.
std::string ClockText(std::int64_t time);
// "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM", local time.
std::string IsoTime(std::int64_t time);

} // namespace km40r::cli
