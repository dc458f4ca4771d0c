// Which of WebKit's renderers the window uses. The DMA-BUF renderer needs a
// GPU render node; without one (a virtual display, a machine without a GPU)
// its frames never arrive and animation frames stop, so the shared-memory
// renderer is chosen instead. A user's own setting of the variable wins.
#pragma once

#include <filesystem>

namespace keldorix::shell {

// True when `dri_dir` holds a render node (renderD*) this process can open.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 when it is unset and there is no
// render node. Must run before WebKit starts.
void choose_renderer();

}  // namespace keldorix::shell
