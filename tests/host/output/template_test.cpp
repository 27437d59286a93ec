#include <gtest/gtest.h>

#include "output/format.h"

namespace lfxhost::output {
namespace {

// The procedure names some templates in mixed case; the registry finds them
// all the same, and an unknown name has no entry (the renderers then use
// their defaults).
TEST(Templates, NamesMatchWithoutRegardToCase) {
    const table_template* exact = find_template("Vesk.LFX.NObs");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(find_template("Vesk.Lfx.NObs"), exact);
    EXPECT_EQ(find_template("vesk.lfx.nobs"), exact);
    EXPECT_EQ(find_template("Vesk.LFX.NoSuchTable"), nullptr);
}

}  // namespace
}  // namespace lfxhost::output
