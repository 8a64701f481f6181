#pragma once
// arccollect --listen: the nodes whose modems call in, read as they come and stored as the
// collection stores a call; runs until SIGTERM (exit 0, a service's normal stop) or SIGINT.
//
//   arccollect --listen [HOST:]PORT [--listen ...] [--data-dir DIR] [--nodes FILE] [--db URL]
//              [--id-wait SEC] [--reread-after HOURS] [--keep-open | --close-after-read]
//              [--max-pending N] [--allow CIDR]... [--first-days N] [--sync-clock SEC]
//              [--trace DIR]
// Under systemd the sockets it is handed (socket activation) are listened on as well, and the
// service is told when it is ready.
#include <string>

#include "apps/common/usage.h"

namespace arccollect {

// The usage of --listen, for arccollect --help: its form of the command, and its options.
extern const char* const kListenForm;
app::HelpSection ListenHelp();
// Whether an option belongs to --listen only.
bool IsListenOption(const std::string& option);

// `arccollect --listen ...`: the program's arguments. Returns the exit status: 0 after SIGTERM,
// 2 for a usage error, a directory without identifications, a port that cannot be listened
// on or a database that cannot be opened or written.
int RunListenCommand(int argc, char** argv);

}  // namespace arccollect
