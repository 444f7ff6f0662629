#include "core/exchange.h"

namespace km40r {

std::vector<ExchangeStep> PlanExchange(std::string_view text, const ExchangeOptions& options) {
    std::string data = TransformOutgoing(text, options.outgoing);
    std::vector<ExchangeStep> steps;
    if (options.startText) {
        steps.push_back({ExchangeStep::Kind::Framing, options.start});
        steps.push_back({ExchangeStep::Kind::Pause, {}});
    }
    steps.push_back({ExchangeStep::Kind::Data, std::move(data)});
    if (options.exitText) {
        steps.push_back({ExchangeStep::Kind::Pause, {}});
        steps.push_back({ExchangeStep::Kind::Framing, std::string(kExitText)});
    }
    return steps;
}

} // namespace km40r
