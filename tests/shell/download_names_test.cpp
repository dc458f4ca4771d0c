/*
 * Tests the two download helpers. safe_file_name reduces a suggested name to a bare file name:
 * path parts in either slash style are dropped, control characters become underscores, trailing
 * dots and spaces go, and an empty or dot-only result falls back to "download".
 * unique_download_path must never pick a path that is already taken.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/download_names.hpp"

namespace {

namespace fs = std::filesystem;
using keldorix::shell::safe_file_name;
using keldorix::shell::unique_download_path;

TEST(DownloadNames, SuggestedNameReducedToAPlainFileName) {
    const struct {
        const char* suggested;
        const char* name;
    } cases[] = {
        {"foto.jpg", "foto.jpg"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\windows\\evil.exe", "evil.exe"},
        {"..", "download"},
        {"", "download"},
        {"line\nbreak.txt", "line_break.txt"},
        {"trailing. ", "trailing"},
        {"keldorix-lokaal.html", "keldorix-lokaal.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadNames, LongNamesAreCutBetweenCharacters) {
    std::string name;
    // The 150 two-byte characters give 300 bytes, which is over the 200-byte limit. An even result
    // shows the cut fell between characters.
    for (int i = 0; i < 150; ++i) name += "é";  // two bytes each
    const auto safe = safe_file_name(name);
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.size() % 2, 0u) << "cut inside a character";
}

TEST(DownloadNames, NeverOverwritesAnExistingFile) {
    const auto folder = fs::temp_directory_path() / ("kdx-dl-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EQ(unique_download_path(folder, "a.txt"), folder / "a.txt");
    std::ofstream(folder / "a.txt") << "first";
    EXPECT_EQ(unique_download_path(folder, "a.txt"), folder / "a (1).txt");
    std::ofstream(folder / "a (1).txt") << "second";
    EXPECT_EQ(unique_download_path(folder, "a.txt"), folder / "a (2).txt");
    // The link points nowhere, so a check that follows links would see no file. The expected b
    // (1).txt shows that the link itself counts as taken.
    fs::create_symlink(folder / "missing-target", folder / "b.txt");  // dangling link counts too
    EXPECT_EQ(unique_download_path(folder, "b.txt"), folder / "b (1).txt");
    fs::remove_all(folder);
}

}  // namespace
