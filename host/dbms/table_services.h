// The table-services extension "qvlipe": the in-database code's SQL
// interface to a PostgreSQL server (table_services.cpp).
#pragma once

namespace lfxhost {

// Fills the extension's entry tables and registers it with the kernel.
void bind_table_services_extension();

}  // namespace lfxhost
