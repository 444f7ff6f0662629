// The exchanges of km40r-cli, carried out over a link: a fleet is many
// independent sessions over one link.
//
// Principles of operation: the command (send, read, write, or a script) is
// first compiled whole into a program (program.h): every text converted,
// every catalogue lookup made, every pattern compiled, before a byte goes
// out. Then each device runs the program in a session of its own: its own
// step, its own record of the exchange in progress, its own result.
//
// An exchange is the window's send routine: the planned parts (start text,
// pause, data, pause, "<EXIT>" as the options ask) go out in order, every
// pause lasting at least kExchangePauseMs while what arrives is kept. After
// the last part the device's session collects what arrives: the exchange
// ends once something has arrived and the line has then been quiet for the
// idle time (with --idle 0: at the first chunk), or when the timeout has
// passed since the last part went out. What a device sent between exchanges
// belongs to its next one. Each record is printed as its exchange ends.
//
// All sessions share one event loop and one queue of deadlines (a heap), so
// an arriving chunk costs its own device's session a constant amount of work
// and a wake-up costs only the deadlines due: the cost per exchange grows
// with the fleet, not with its square.
//
// Failures belong to their device: a device that is gone (it closed, or the
// send failed) fails with status 1 at once, with the link's message; nothing
// arriving within the timeout, an answer matching --fail-on, or an expect
// that is not met fails it with status 3. A failed device ends its own
// session; the others go on, unless --stop-on-first-failure ends the run at
// the first failure. At the end each failed device gets one line on standard
// error (naming it, on the server link) and, with --json on the server link,
// every device one summary object; the run's status is the worst device's.
//
// On the server link the sessions start once --devices N are connected; a
// device that connects later is turned away at once and counts as failed.
// In station mode (--each) every device that connects starts a session of its
// own at once, until N devices have been done or --wait has passed.
#pragma once

#include "cli_options.h"
#include "links.h"
#include "program.h"

#include <cstdio>

namespace km40r::cli {

// Runs `program` over the link's devices; returns the exit status. Records
// go to `out`; failures and the summary lines to standard error.
int RunProgram(Link& link, const Options& options, const Program& program, std::FILE* out);

} // namespace km40r::cli
