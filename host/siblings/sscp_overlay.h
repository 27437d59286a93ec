// Stand-in of the crossproducts overlay "QORZLFX ": it reads a BY group's
// raw observations for the procedure and sums the packed crossproducts.
#pragma once

namespace lfxhost {

void register_sscp_overlay();

}  // namespace lfxhost
