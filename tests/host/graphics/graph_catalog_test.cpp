#include "graphics/graph_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two runs sharing a catalogue: an entry the other run filed under the
// chosen name meanwhile stays, and this run's entry takes the next free
// name; the temporary files carry the process's id.
TEST(GraphCatalog, EntryFiledMeanwhileIsKeptAndTheNextFreeNameTaken) {
    const fs::path dir = fs::temp_directory_path() / ("lfx-graph-catalog-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::string temp;
    ASSERT_EQ(lfxhost::graphics::write_entry(dir.string(), "FIT", "<svg>mine</svg>", &temp), "");
    EXPECT_NE(temp.find(std::to_string(::getpid())), std::string::npos) << temp;
    std::ofstream(dir / "FIT.svg") << "<svg>theirs</svg>";
    std::string used;
    ASSERT_TRUE(lfxhost::graphics::commit_entry(temp, (dir / "FIT.svg").string(), &used));
    EXPECT_EQ(used, (dir / "FIT1.svg").string());
    EXPECT_EQ(read(dir / "FIT.svg"), "<svg>theirs</svg>");
    EXPECT_EQ(read(dir / "FIT1.svg"), "<svg>mine</svg>");
    EXPECT_FALSE(fs::exists(temp));
    fs::remove_all(dir);
}

}  // namespace
