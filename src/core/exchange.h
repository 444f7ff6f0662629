// One exchange with a device: what the send routine sends, in which order.
//
// Principles of operation: a text to send becomes the bytes of the outgoing
// transformation (TransformOutgoing), and an exchange carries them as its
// data, optionally framed: the start text before it and "<EXIT>" after it,
// each framing part separated from the data by a pause. The start text goes
// out exactly as it stands (no CR LF, no escapes), and "<EXIT>" as its six
// bytes. PlanExchange gives those steps in order; each front end (the
// window, the command-line program) carries them out over its link, logs
// them as it logs, and pauses as it pauses (at least kExchangePauseMs). The
// transformation runs first, so a text that does not convert fails before
// any step, and nothing is sent.
#pragma once

#include "core/outgoing.h"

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

// The steps of one exchange of `text` (code page 1254). Throws the
// transformation's EConvertError for a bad '$' escape.
std::vector<ExchangeStep> PlanExchange(std::string_view text, const ExchangeOptions& options);

} // namespace km40r
