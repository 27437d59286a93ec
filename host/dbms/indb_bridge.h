// The in-database bridge "qorhylat" (indb_bridge.cpp).
#pragma once

namespace lfxhost {

// Registers the bridge's image with the module loader.
void register_indb_bridge();

}  // namespace lfxhost
