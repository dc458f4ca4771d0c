// Every file in vectors/protocol is one this program reproduces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "vector_file.hpp"

namespace keldorix::vectors {
namespace {

// Collects the names of the .json files directly in the vectors directory, not in its
// subdirectories. Both lists are sorted before comparing, so a vector file that no test checks
// fails this test, and so does a listed file that does not exist.
TEST(ProtocolVectors, EveryFileIsChecked) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(KELDORIX_PROTOCOL_VECTORS)) {
        if (entry.path().extension() == ".json") found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    auto checked = checked_files();
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(found, checked);
}

}  // namespace
}  // namespace keldorix::vectors
