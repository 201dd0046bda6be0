// File commands of the pages: remove, copy, read text and images, show in the
// file manager, and the export locations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/command.h"

namespace kv::cmd {

Answer remove_file(Call& call);
Answer copy_file(Call& call);
Answer read_text_file(Call& call);
Answer read_image_data_url(Call& call);
Answer reveal_in_finder(Call& call);
Answer test_export_path(Call& call);
Answer default_export_dir(Call& call);

// The folder default_export_dir answers: the videos folder when it exists,
// else the documents folder (the desktop's, or "Documents" in the profile
// folder when the desktop names none) when it exists, else the profile folder.
std::filesystem::path choose_export_dir(const std::optional<std::filesystem::path>& videos,
                                        const std::optional<std::filesystem::path>& documents,
                                        const std::filesystem::path& profile);

// "data:<type>;base64,<bytes>" with the media type chosen by the extension.
std::string image_data_url(std::string_view path, std::string_view bytes);
std::string base64(std::string_view bytes);

}  // namespace kv::cmd
