// Where a download lands: the user's download folder, under the suggested
// name reduced to a plain file name, never over an existing file.
#pragma once

#include <filesystem>
#include <string_view>

namespace keldorix::shell {

// A file name safe to create in a folder: no directories, no "..", no
// control characters; "download" when nothing usable is left.
std::string safe_file_name(std::string_view suggested);

// `folder/name`, or `folder/stem (n)ext` with the smallest n that is free.
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view suggested);

}  // namespace keldorix::shell
