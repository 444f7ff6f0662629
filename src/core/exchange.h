// One exchange with a device: what the send routine sends, in which order.
//
// Principles of operation: a text to send becomes the bytes of the outgoing
// transformation (TransformOutgoing), and an exchange carries them as its
// data, optionally framed: the start text before it and "<EXIT>" after it,
// each framing part separated from the data by a pause. The start text goes
// out exactly as it stands (no CR LF, no escapes), and "<EXIT>" as its six
// bytes. ExchangeRun gives those steps one at a time, and PlanExchange all
// of them at once; each front end (the window, the command-line program)
// carries them out over its link, logs them as it logs, and pauses as it
// pauses (at least kExchangePauseMs). The transformation runs first, so a
// text that does not convert fails before any step, and nothing is sent.
//
// Each option is taken when its step comes: the transformation's when the
// exchange is made, the start text's option and text at the first step,
// and the "<EXIT>" option once the data has gone out. So an option changed
// during a pause (the window keeps serving its events there) counts from the
// step that needs it.
#pragma once

#include "core/outgoing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km40r {

// The shortest pause between the parts of a framed exchange.
inline constexpr int kExchangePauseMs = 100;

// The text that ends a framed exchange.
inline constexpr std::string_view kExitText = "<EXIT>";

struct ExchangeOptions {
    OutgoingOptions outgoing; // "Veri sonuna CR+LF Ekle", '#' and '$' escapes
    bool startText = false;   // "Her iletisimde baslangiç metni gönder"
    std::string start;        // the start text, code page 1254
    bool exitText = false;    // "Her iletisim sonrasi EXIT metni gönder"
};

struct ExchangeStep {
    enum class Kind {
        Framing, // the start text or "<EXIT>": sent, and logged as a line of its own
        Data,    // the transformed text: sent, and logged as sent data
        Pause,   // a pause of at least kExchangePauseMs
    };
    Kind kind;
    std::string bytes; // empty for a pause
    bool operator==(const ExchangeStep&) const = default;
};

// One exchange under way, step by step.
class ExchangeRun {
public:
    // Transforms `text` (code page 1254) with `outgoing`. Throws the
    // transformation's EConvertError for a bad '$' escape.
    ExchangeRun(std::string_view text, const OutgoingOptions& outgoing);

    // The next step, with the options as they stand `now` (only the framing
    // options count here); nothing once the exchange is over.
    std::optional<ExchangeStep> next(const ExchangeOptions& now);

private:
    enum class Stage { Begin, StartPause, Data, AfterData, Exit, Done };
    std::string data_;
    Stage stage_ = Stage::Begin;
};

// The steps of one exchange of `text` (code page 1254) with options that do
// not change meanwhile. Throws the transformation's EConvertError for a bad
// '$' escape.
std::vector<ExchangeStep> PlanExchange(std::string_view text, const ExchangeOptions& options);

} // namespace km40r
