// The script that carries the page's requests to the shell's message handler
// (bridge_relay.js, compiled in).
#pragma once

namespace penwick::app {

// The relay's source text. The shell injects it into the top frame alone, in
// the script world that holds the bridge's message handler.
const char* bridge_relay_script();

}  // namespace penwick::app
