#pragma once
// What is checked and derived before an agent process starts: the model passed with "--model",
// and every text that becomes part of the command line or the process's working directory. All
// pure functions of their inputs.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/adapters/claude_error.hpp"
#include "vandrels/adapters/launch_settings.hpp"
#include "vandrels/contracts/harness.hpp"

namespace vandrels::adapters {

inline constexpr std::size_t kMaxPromptBytes = 131'072;

// The model to launch for a requested one. Blank or "auto" (any case) gives the fallback (itself
// the settings' fallback model when blank); a dated id ("claude-...-YYYYMMDD") passes unchanged;
// the fallback family launches as the settings' fallback model; "opus", "haiku", "sonnet" and
// their families give the fallback; anything else passes trimmed, its case kept.
std::string claude_cli_model_arg_or_fallback(std::string_view model, std::string_view fallback,
                                             const ClaudeLaunchSettings& settings = {});
std::string claude_cli_model_arg(std::string_view model, const ClaudeLaunchSettings& settings = {});

// Whether a lower-cased model id belongs to a family: "claude-<family>-..." or, for ids that
// start with "claude-", "-<family>-" anywhere ("claude-3-opus-x" is of the opus family).
bool claude_family_id(std::string_view model, std::string_view family);

// The model of a run: the request's own when it names one, else the profile's, both through
// the rule above.
std::string launch_model_id(const contracts::ClaudeCodeAdapterProfile& profile, const contracts::StartRunSpec& spec,
                            const ClaudeLaunchSettings& settings = {});

// A text that goes onto the command line as one word: refused when blank, or when it holds "/",
// "\\", "..", NUL, a line break, or one of $ & ; < > | `. The refusal carries the text as given.
std::expected<void, std::string> validate_command_atom(std::string_view text);

// The agent's working directory: absolute, not blank, no "..", none of the characters above
// (slashes and spaces are fine). The refusal carries the path as text, invalid UTF-8 replaced.
ClaudeResult<void> validate_cwd(std::string_view path);

// In order, the first failure wins: the profile, the prompt (not blank, at most kMaxPromptBytes),
// the model, the executable, the model and the permission mode as command atoms, the working
// directory. The prompt's characters are not checked: it is one argument and no shell sees it.
ClaudeResult<void> validate_launch_inputs(const contracts::ClaudeCodeAdapterProfile& profile,
                                          const contracts::StartRunSpec& spec, std::string_view directory,
                                          std::string_view model);

// The agent's arguments after the program name: print mode with the stream-json output, the
// model, the permission option, then "--" and the prompt, so that no prompt is ever read as an
// option. A run that may not edit is started in plan mode; one that may edits in the profile's
// named mode (or without the option when the profile names none).
std::vector<std::string> claude_arguments(const contracts::ClaudeCodeAdapterProfile& profile,
                                          const contracts::StartRunSpec& spec, std::string_view model);

}  // namespace vandrels::adapters
