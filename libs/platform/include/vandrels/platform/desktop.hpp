#pragma once
// The desktop's file manager and default handlers: showing an item in its folder, opening a file
// or folder with whatever the desktop associates with it.

#include <filesystem>
#include <string>

#include "vandrels/platform/launch.hpp"

namespace vandrels::platform {

// "file://" followed by the absolute path with every byte outside the unreserved set and "/"
// percent-encoded, so the URI survives any quoting it is later put in.
std::string file_uri(const std::filesystem::path& absolute_path);

// Shows `item` selected in its folder through the file manager's D-Bus service
// (org.freedesktop.FileManager1.ShowItems, called with gdbus and a bounded wait). Without gdbus,
// or when the call fails, the item's parent folder is opened with the default handler instead.
Result<void> reveal_in_file_manager(const std::filesystem::path& item, const base::Env& env);

// `gio open <path>`, else `xdg-open <path>`, launched as launch_detached does, so a handler that
// finds no application answers its failure. The path must be absolute.
Result<LaunchCommand> default_handler_command(const std::filesystem::path& path, const base::Env& env);
Result<void> open_with_default_handler(const std::filesystem::path& path, const base::Env& env);

}  // namespace vandrels::platform
