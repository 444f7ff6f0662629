/*
 * Turns a text and its options into the ordered steps of one exchange: ExchangeRun transforms the
 * text once when made, then hands out steps as a small state machine, and PlanExchange collects
 * them all with fixed options.
 */
#include "core/exchange.h"

namespace km40r {

ExchangeRun::ExchangeRun(std::string_view text, const OutgoingOptions& outgoing)
    : data_(TransformOutgoing(text, outgoing)) {}

std::optional<ExchangeStep> ExchangeRun::next(const ExchangeOptions& now) {
    using Kind = ExchangeStep::Kind;
    // With both framing options on, the steps run Framing (start text), Pause, Data, Pause,
    // Framing ("<EXIT>"); with both off, only Data.
    switch (stage_) {
    case Stage::Begin:
        if (now.startText) {
            stage_ = Stage::StartPause;
            return ExchangeStep{Kind::Framing, now.start};
        }
        [[fallthrough]];
    case Stage::Data:
        stage_ = Stage::AfterData;
        // The data is moved out, so this step comes only once per run.
        return ExchangeStep{Kind::Data, std::move(data_)};
    case Stage::StartPause:
        stage_ = Stage::Data;
        return ExchangeStep{Kind::Pause, {}};
    case Stage::AfterData:
        if (now.exitText) {
            stage_ = Stage::Exit;
            return ExchangeStep{Kind::Pause, {}};
        }
        stage_ = Stage::Done;
        return std::nullopt;
    case Stage::Exit:
        stage_ = Stage::Done;
        return ExchangeStep{Kind::Framing, std::string(kExitText)};
    case Stage::Done:
        break;
    }
    return std::nullopt;
}

std::vector<ExchangeStep> PlanExchange(std::string_view text, const ExchangeOptions& options) {
    ExchangeRun run(text, options.outgoing);
    std::vector<ExchangeStep> steps;
    while (std::optional<ExchangeStep> step = run.next(options))
        steps.push_back(std::move(*step));
    return steps;
}

} // namespace km40r
