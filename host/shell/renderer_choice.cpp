/*
 * Turns off WebKit's DMA-BUF renderer when no GPU render node under /dev/dri can be opened and the
 * user has not set the variable.
 */
#include "shell/renderer_choice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace keldorix::shell {

bool has_render_node(const std::filesystem::path& dri_dir) {
    std::error_code error;
    // A missing or unreadable directory sets error and ends the loop, so it counts as no render
    // node.
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->path().filename().string().starts_with("renderD")) continue;
        // The node must open read-write, not merely exist; a permission error counts as no node.
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

void choose_renderer() {
    constexpr const char* variable = "WEBKIT_DISABLE_DMABUF_RENDERER";
    // The last argument 0 leaves any value already there untouched.
    if (std::getenv(variable) == nullptr && !has_render_node()) ::setenv(variable, "1", 0);
}

}  // namespace keldorix::shell
