#include "shell/download_names.hpp"

#include <string>

namespace keldorix::shell {

std::string safe_file_name(std::string_view suggested) {
    // Only the last path component counts, whichever separator was used.
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

    std::string name;
    for (const char c : suggested) {
        const auto u = static_cast<unsigned char>(c);
        name += (u < 0x20 || u == 0x7f) ? '_' : c;
    }
    // Leading dots would hide the file or climb out of the folder.
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.empty()) name = "download";
    // Stay well under the file system's 255-byte limit, cutting between characters.
    if (name.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view suggested) {
    const std::filesystem::path name = safe_file_name(suggested);
    std::filesystem::path candidate = folder / name;
    const std::string stem = name.stem().string();
    const std::string ext = name.extension().string();
    for (int n = 1; std::filesystem::exists(candidate) || std::filesystem::is_symlink(candidate);
         ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    }
    return candidate;
}

}  // namespace keldorix::shell
