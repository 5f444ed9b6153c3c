#pragma once

#include "core/util/Cancellation.h"

#include <sys/types.h>

#include <chrono>

// The process groups of the commands the terminal tool is running, so that quitting ends them
// the way a stop does. Without this, a command still running when Tavrin quits would go on with
// no one to read it, its shell adopted by the system. Thread-safe.
namespace RunningCommands {

// A command's shell leads `group` from its start until its run is over; `stop` stops the run
// the way the user's stop does.
void add(pid_t group, Cancellation stop = Cancellation::none());
void remove(pid_t group);

// Quitting: stops every run as the user's stop does, on the event loop, which then goes on to
// end their groups and hand what they printed to their tool calls; each group leaves the list
// once its run is over.
void stopAll();
// Whether a run's group is still on the list.
bool any();

// Ends every group still running, as a stop ends one: SIGTERM to each whole group, up to `grace`
// for them to go, SIGKILL to whatever is left; returns once no process of them runs any more
// (the shells, children of this process, may stay behind as zombies until it exits). Blocks:
// for whatever outlived stopAll(), or when no event loop is left to wait in.
void endAll(std::chrono::milliseconds grace);

// Whether a process of `group` still runs; zombies, which run nothing, do not count.
bool groupRuns(pid_t group);

} // namespace RunningCommands
