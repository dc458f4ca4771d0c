// The private asset origin keldorix://localhost/, answered only from the
// documents embedded in the executable.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/asset_origin.hpp"

namespace keldorix::shell {

// Registers the scheme on the context and marks it a secure context, so the
// page gets Web Crypto, IndexedDB and closed shadow roots.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace keldorix::shell
