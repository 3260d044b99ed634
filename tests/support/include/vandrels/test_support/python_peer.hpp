#pragma once
// Python's standard library as the outside peer of a test: the test hands bytes to a short
// script on standard input and reads what the script printed. A peer that cannot run or fails
// is a test failure, never a pass.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/base/process.hpp"

namespace vandrels::test_support {

// The script's standard output, or none (with the failure recorded) when python3 did not exit 0.
inline std::optional<std::string> python_output(std::string_view script, std::string input) {
  base::CaptureOptions options;
  options.argv = {"python3", "-c", std::string(script)};
  options.env = base::Env::current().entries();
  options.stdin_bytes = std::move(input);
  options.timeout = std::chrono::minutes(2);
  auto run = base::run_capture(options);
  if (!run) {
    ADD_FAILURE() << "python3 did not start: " << run.error().message;
    return std::nullopt;
  }
  if (!run->status.success()) {
    ADD_FAILURE() << "python3 failed: " << run->err;
    return std::nullopt;
  }
  return std::move(run->out);
}

}  // namespace vandrels::test_support
