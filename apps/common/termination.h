#pragma once
// How the programs end when the system asks them to. SIGTERM, SIGINT and SIGHUP are taken
// through a pipe into the event loop (the handler only writes the signal's number there), so
// that the program ends its connection as the operator would before it exits; a second such
// signal ends it at once. SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe or beyond
// the file size limit fails as a write to a full disk does, and is handled there.
#include <functional>

#include "platform/event_loop.h"

namespace app {

// Ignores SIGPIPE and SIGXFSZ; called first thing in main.
void IgnoreSignalsOfFailedWrites();

}  // namespace app
