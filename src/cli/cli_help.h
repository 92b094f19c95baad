// penwick-cli's help: the one source of its --help text, manual page and
// bash completion.
#pragma once

#include "help/help_page.h"

namespace penwick::cli {

const help::Page& cli_help_page();

// The store commands the help names, each one of the router's.
const std::vector<std::string>& documented_store_commands();

}  // namespace penwick::cli
