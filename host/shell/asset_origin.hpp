// The private asset origin keldorix://localhost/: its name, and whether an
// address belongs to it.
#pragma once

#include <string_view>

namespace keldorix::shell {

inline constexpr char kAssetScheme[] = "keldorix";
inline constexpr char kAssetOrigin[] = "keldorix://localhost/";

inline bool is_asset_address(std::string_view address) {
    return address.starts_with(kAssetOrigin);
}

inline bool is_asset_uri(const char* uri) {
    return uri && is_asset_address(uri);
}

}  // namespace keldorix::shell
