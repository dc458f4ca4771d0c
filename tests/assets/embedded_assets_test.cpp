// The documents are stored Brotli-compressed in the executable and every
// request path yields one of them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assets.hpp"

namespace {

namespace assets = keldorix::assets;

// Reads the built document under KELDORIX_WEB_DIR as raw bytes; a file that cannot be opened
// yields an empty string, which the caller's ASSERT_FALSE turns into a failure instead of a false
// match.
std::string read_built(const std::string& name) {
    std::ifstream in(std::string(KELDORIX_WEB_DIR) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each entry must be stored smaller than the built file and must decompress back to exactly its
// bytes, so plain or stale content fails here.
TEST(EmbeddedAssets, TableHoldsTheTwoDocumentsCompressed) {
    ASSERT_EQ(assets::table().size(), 2u);
    for (const auto& asset : assets::table()) {
        const std::string built = read_built(std::string(asset.path));
        ASSERT_FALSE(built.empty()) << asset.path;
        EXPECT_LT(asset.stored.size(), built.size()) << asset.path << " is not stored compressed";
        EXPECT_EQ(assets::decompress(asset), built) << asset.path;
    }
}

// Only exact matches are served as themselves; "/relay-feed" without its extension is the one
// other name accepted, and matching is case-sensitive, so everything else falls back to
// index.html.
TEST(EmbeddedAssets, PathLookupRule) {
    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/relay-feed.html", "relay-feed.html"},
        {"/relay-feed", "relay-feed.html"},
        {"/download.html", "index.html"},
        {"/no/such/path", "index.html"},
        {"/relay-feed.htm", "index.html"},
        {"/RELAY-FEED.html", "index.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assets::resolve(c.request).path, c.served) << "request " << c.request;
    }
}

TEST(EmbeddedAssets, DamagedBlockIsReportedNotServed) {
    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    const assets::EmbeddedAsset broken{"broken.html", garbage, 100};
    // A block that is not valid compressed data must throw rather than yield text to serve.
    EXPECT_THROW(assets::decompress(broken), std::runtime_error);
}

TEST(EmbeddedAssets, WindowIconIsAPng) {
    const auto png = assets::window_icon_png();
    ASSERT_GT(png.size(), 8u);
    // Skips the first signature byte and compares the three letters after it; the size check above
    // keeps the read in bounds.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 1, 3), "PNG");
}

}  // namespace
