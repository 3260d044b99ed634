#pragma once
// Names and paths the writeback gives to the files it stages.

#include <string>
#include <string_view>
#include <vector>

namespace vandrels::writeback::detail {

// The name a file is staged under before it is renamed over file_name, in the same folder:
// hidden, marked as ours, and particular to this process and attempt. The file's own name is
// shortened so the staged one still fits a folder entry. Created exclusively, so a name that is
// taken (a user's file, a planted link) only moves the writeback on to the next attempt.
std::string staged_file_name(std::string_view file_name, unsigned attempt);

inline constexpr unsigned kStageAttempts = 64;

// The components of a path the rule admits, without "." and empty ones: "./a//b" is {"a", "b"}.
std::vector<std::string> path_components(std::string_view rel_path);

}  // namespace vandrels::writeback::detail
