#pragma once
// The two names the Claude Code adapter must not hard-code: the program it starts and the model
// every run falls back to. Everything that needs either takes these settings; the defaults below
// are the only place the names are written.

#include <string>

namespace vandrels::adapters {

struct ClaudeLaunchSettings {
  // A bare program name, found on the inherited search path.
  std::string executable = "claude";
  // The model a run launches with when it names none, names "auto", or names a model that must
  // not pass through (see claude_cli_model_arg_or_fallback).
  std::string fallback_model = "claude-fable-5";
  // The family of the fallback model: every model of it launches as the fallback model.
  std::string fallback_family = "fable";
};

}  // namespace vandrels::adapters
