/*
 * Resolves the model argument of a Claude Code launch, checks the profile, prompt, model,
 * executable, permission mode and working directory, and builds the command-line arguments. Model
 * ids are matched without regard to ASCII case. Blank, "auto" and undated family ids fall back,
 * while dated ids pass as written.
 */
#include "vandrels/adapters/launch_rules.hpp"

#include <algorithm>
#include <array>

#include "vandrels/base/record.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::adapters {

namespace b = vandrels::base;
namespace c = vandrels::contracts;
namespace e = claude_runtime_error;

namespace {

constexpr std::string_view kClaudePrefix = "claude-";
// Families whose undated ids name whatever model is current: they launch as the fallback.
constexpr std::array<std::string_view, 3> kFloatingFamilies = {"sonnet", "opus", "haiku"};

bool has_forbidden_character(std::string_view text) {
  // The explicit length keeps the leading NUL in the set; a view built from the bare literal would
  // be empty.
  return text.find_first_of(std::string_view("\0\n\r$&;<>|`", 11)) != std::string_view::npos;
}

// "claude-...-YYYYMMDD": the last "-" is followed by exactly eight digits that end the text.
bool is_dated_id(std::string_view lowered) {
  // After the prefix check, rfind always finds at least the prefix's own "-". For example,
  // "claude-opus-4-20250514" yields "20250514" and passes, while "claude-sonnet-4" yields "4" and
  // fails.
  if (lowered.size() <= 6 || !lowered.starts_with(kClaudePrefix)) return false;
  const std::string_view date = lowered.substr(lowered.rfind('-') + 1);
  return date.size() == 8 && std::all_of(date.begin(), date.end(), b::is_ascii_digit);
}

}  // namespace

// True when the model starts with "claude-<family>-", or starts with "claude-" and contains
// "-<family>-". For example, "claude-3-opus-x" matches "opus". A bare "opus" or "claude-opus" does
// not match.
bool claude_family_id(std::string_view model, std::string_view family) {
  const std::string prefixed = std::string(kClaudePrefix) + std::string(family) + "-";
  if (model.starts_with(prefixed)) return true;
  const std::string inner = "-" + std::string(family) + "-";
  return model.size() > 6 && model.starts_with(kClaudePrefix) && model.find(inner) != std::string_view::npos;
}

std::string claude_cli_model_arg_or_fallback(std::string_view model, std::string_view fallback,
                                             const ClaudeLaunchSettings& settings) {
  model = b::trim(model);
  fallback = b::trim(fallback);
  // A blank fallback argument is replaced by the settings' fallback model.
  const std::string chosen_fallback(fallback.empty() ? std::string_view(settings.fallback_model) : fallback);
  if (model.empty() || b::equals_ignore_ascii_case(model, "auto")) return chosen_fallback;
  const std::string lowered = b::ascii_to_lower(model);
  if (is_dated_id(lowered)) return std::string(model);
  // The settings' own model or family always maps to settings.fallback_model itself, never to a
  // caller's fallback.
  if (lowered == b::ascii_to_lower(settings.fallback_model) || claude_family_id(lowered, settings.fallback_family))
    return settings.fallback_model;
  // Any other floating family, bare or as an undated id, takes the chosen fallback. An unknown id
  // passes through with its case kept.
  for (std::string_view family : kFloatingFamilies)
    if (lowered == family || claude_family_id(lowered, family)) return chosen_fallback;
  return std::string(model);
}

std::string claude_cli_model_arg(std::string_view model, const ClaudeLaunchSettings& settings) {
  return claude_cli_model_arg_or_fallback(model, settings.fallback_model, settings);
}

std::string launch_model_id(const c::ClaudeCodeAdapterProfile& profile, const c::StartRunSpec& spec,
                            const ClaudeLaunchSettings& settings) {
  // The profile's model is resolved first and serves as the fallback of the requested model, so a
  // blank or "auto" request launches the profile's model.
  const std::string fallback = claude_cli_model_arg_or_fallback(profile.model_id, settings.fallback_model, settings);
  if (b::is_blank(spec.run_request.model)) return fallback;
  return claude_cli_model_arg_or_fallback(spec.run_request.model, fallback, settings);
}

std::expected<void, std::string> validate_command_atom(std::string_view text) {
  // An atom must be a single word free of paths: no slash, backslash or "..", and none of the
  // characters checked above.
  if (b::is_blank(text) || text.find_first_of("/\\") != std::string_view::npos ||
      text.find("..") != std::string_view::npos || has_forbidden_character(text))
    return std::unexpected(std::string(text));
  return {};
}

ClaudeResult<void> validate_cwd(std::string_view path) {
  std::string text = b::utf8_lossy(path);
  // Invalid UTF-8 is replaced before checking, and the directory must be absolute.
  if (b::is_blank(text) || text.find("..") != std::string::npos || has_forbidden_character(text) || !text.starts_with('/'))
    return std::unexpected(e::UnsafeCwd{std::move(text)});
  return {};
}

ClaudeResult<void> validate_launch_inputs(const c::ClaudeCodeAdapterProfile& profile, const c::StartRunSpec& spec,
                                          std::string_view directory, std::string_view model) {
  if (auto valid = c::validate_claude_code_profile(profile); !valid)
    return std::unexpected(e::UnsafeArgument{b::debug_string(valid.error())});
  const std::string& prompt = spec.run_request.prompt_ref;
  // A blank prompt and one over kMaxPromptBytes both answer MissingPrompt.
  if (b::is_blank(prompt) || prompt.size() > kMaxPromptBytes) return std::unexpected(e::MissingPrompt{});
  if (b::is_blank(model)) return std::unexpected(e::MissingModel{});
  if (auto atom = validate_command_atom(profile.executable); !atom)
    return std::unexpected(e::UnsafeExecutable{std::move(atom).error()});
  if (auto atom = validate_command_atom(model); !atom) return std::unexpected(e::UnsafeArgument{std::move(atom).error()});
  if (profile.named_permission_mode)
    if (auto atom = validate_command_atom(*profile.named_permission_mode); !atom)
      return std::unexpected(e::UnsafeArgument{std::move(atom).error()});
  return validate_cwd(directory);
}

std::vector<std::string> claude_arguments(const c::ClaudeCodeAdapterProfile& profile, const c::StartRunSpec& spec,
                                          std::string_view model) {
  std::vector<std::string> args = {"-p", "--output-format", "stream-json", "--verbose", "--model", std::string(model)};
  // Only run mode 1 allows edits. Every other mode launches in plan mode, ignoring the profile's
  // named permission mode.
  const bool edits_allowed = spec.run_mode == 1;
  if (!edits_allowed) {
    args.insert(args.end(), {"--permission-mode", "plan"});
  } else if (profile.named_permission_mode) {
    args.insert(args.end(), {"--permission-mode", *profile.named_permission_mode});
  }
  // "--" ends option parsing, so a prompt that starts with "-" is still taken as the prompt.
  args.insert(args.end(), {"--", spec.run_request.prompt_ref});
  return args;
}

}  // namespace vandrels::adapters
