// Pacing of a file send, for devices that have no flow control.
//
// Principles of operation
//
// A device that takes its input one line (or one byte) at a time and has no
// way to say "wait" loses what arrives while it is busy. The file send can
// therefore pause: after every line end (a LF byte, so a CR LF line ends
// after its LF) for lineEndMs, and after every byte for byteMs. Both are
// milliseconds; 0 is no pause, and with both 0 the send is not paced at all
// (the file goes out as fast as the link takes it, as it always did).
//
// The file send cuts the bytes it has read into steps with NextPacedStep: a
// step is the bytes written in one go, and the wait that follows it before
// the next step may be written. With a pause after each byte every byte is a
// step of its own, waiting byteMs, plus lineEndMs when it is a line end. With
// only a pause after line ends a step runs up to and including the next line
// end and waits lineEndMs; bytes after the last line end form a step without
// a wait. A step never waits except after a byte that asks for it, so the
// waits fall after the same bytes whichever pieces the file is read in.
//
// A pause is silence on the line: on a serial line the bytes handed to the
// port still take their time to go out (at 9600 baud a line of 100 bytes
// takes about 104 ms), so the wait begins once the bytes written before it
// have left, by the line's pace (LineTimeNs). Otherwise a pause shorter than
// the line's own time would vanish in the port's queue.
#pragma once

#include "core/link_settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace km40r {

struct SendPacing {
    int lineEndMs = 0; // after each line end
    int byteMs = 0;    // after each byte
    bool paced() const { return lineEndMs > 0 || byteMs > 0; }
};

// One write of a paced send: the first `length` bytes of what is left, then
// a wait of `waitMs` milliseconds.
struct PacedStep {
    std::size_t length = 0;
    int waitMs = 0;
    bool operator==(const PacedStep&) const = default;
};

// The byte that ends a line.
inline constexpr char kPacedLineEnd = '\n';

// The next step of `bytes` (the bytes not yet written). Without pacing, all
// of them with no wait; an empty `bytes` gives an empty step.
PacedStep NextPacedStep(std::string_view bytes, const SendPacing& pacing);

// The time `bytes` bytes take on a line that carries `bytesPerSecond`, in
// nanoseconds (rounded up); 0 on a line of no known pace (bytesPerSecond 0).
std::int64_t LineTimeNs(std::size_t bytes, std::uint64_t bytesPerSecond);

// The pauses on the "Ayarlar" page ("Satır sonu bekleme", "Karakter
// bekleme"), in milliseconds: the range a user may choose from; the default
// is 0, no pause.
inline constexpr int kPacingMinMs = 0;
inline constexpr int kPacingMaxMs = 60'000;
inline constexpr SettingEntry kLineEndPauseEntry{"ayar", "cxsatirbekleme", "0"};
inline constexpr SettingEntry kBytePauseEntry{"ayar", "cxkarakterbekleme", "0"};

// The pauses the settings hold, by the rule of the options added since
// (AddedOptionNumber): a value missing, not a number or out of range is 0.
SendPacing SendPacingFromSettings(const SettingReader& stored);

} // namespace km40r
