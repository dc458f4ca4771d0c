/*
 * Finds documents in the embedded asset table by request path and expands their Brotli-stored
 * bytes. resolve drops one leading slash, tries the path bare and with .html and /index.html
 * added, then falls back to index.html; decompress inflates the chosen asset into a string of its
 * recorded size.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <stdexcept>

namespace keldorix::assets {
namespace {

const EmbeddedAsset* find(std::string_view path) {
    for (const auto& asset : table()) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace

const EmbeddedAsset& resolve(std::string_view request_path) {
    std::string path(request_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";

    // Example: "/about" tries "about", then "about.html", then "about/index.html"; the first hit
    // wins.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
        if (const auto* asset = find(candidate)) return *asset;
    }
    const auto* index = find("index.html");
    if (!index) throw std::logic_error("asset table lacks index.html");
    return *index;
}

std::string decompress(const EmbeddedAsset& asset) {
    std::string out(asset.served_size, '\0');
    std::size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // Decoding to any length other than the recorded one also counts as damage.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.served_size) {
        throw std::runtime_error("embedded document " + std::string(asset.path) + " is damaged");
    }
    return out;
}

}  // namespace keldorix::assets
