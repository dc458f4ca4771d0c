// The documents the host serves, stored Brotli-compressed in the executable.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace keldorix::assets {

struct EmbeddedAsset {
    std::string_view path;                   // table key, without leading "/"
    std::span<const unsigned char> stored;   // Brotli stream
    std::size_t served_size;                 // size once decompressed
};

// Every document in the table (built from build/web at compile time).
std::span<const EmbeddedAsset> table();

// The asset a request path yields. Never misses: the table holds
// "index.html", which is the last resort for every unknown path.
const EmbeddedAsset& resolve(std::string_view request_path);

// The served bytes of an asset; throws std::runtime_error if the stored
// block is damaged.
std::string decompress(const EmbeddedAsset& asset);

// The product icon as PNG bytes, for the window.
std::span<const unsigned char> window_icon_png();

}  // namespace keldorix::assets
