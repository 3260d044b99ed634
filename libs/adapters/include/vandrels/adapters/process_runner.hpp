#pragma once
// How the controller starts and ends agent processes without knowing what they are: a runner
// turns a launch into a handle, the handle is waited on (from the run's waiter thread) or
// interrupted (from a cancel), both possibly at once. The standard runner starts the real
// program; the offline controller replays a recorded run instead (replay_runner.hpp).
//
// A process's standard output is handed to a sink as it arrives rather than collected, so the
// stream is parsed while the agent works and a flood of output cannot exhaust memory; of the
// standard error only the first bytes are kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/adapters/claude_error.hpp"

namespace vandrels::adapters {

struct ClaudeLaunch {
  std::string program;  // a bare name is found on the inherited search path
  std::vector<std::string> arguments;
  std::string working_directory;
};

// Takes a process's standard output as it arrives, in chunks of any size, from one thread at a
// time; nothing calls it any more once the handle's wait() has answered.
class ClaudeOutputSink {
 public:
  virtual ~ClaudeOutputSink() = default;
  virtual void consume(std::string_view bytes) = 0;
};

struct ClaudeProcessOutput {
  std::string stderr_text;         // the first bytes of standard error, invalid UTF-8 replaced
  bool success = false;            // the process exited with status 0
  std::uint64_t stdout_bytes = 0;  // handed to the sink
  std::uint64_t stderr_bytes = 0;  // read, kept or not
};

class ClaudeProcessHandle {
 public:
  virtual ~ClaudeProcessHandle() = default;
  // Blocks until the process has ended and its output has been read. A second wait answers at
  // once with the same success and no output.
  virtual ClaudeResult<ClaudeProcessOutput> wait() = 0;
  // Ends the process at once; what it wrote so far still reaches the sink and wait().
  virtual ClaudeResult<void> interrupt() = 0;
  // Asks the process to end (SIGTERM), gives it up to `grace`, then ends it at once. A handle
  // that cannot be asked just interrupts.
  virtual ClaudeResult<void> terminate(std::chrono::milliseconds grace) {
    (void)grace;
    return interrupt();
  }
};

class ClaudeProcessRunner {
 public:
  virtual ~ClaudeProcessRunner() = default;
  virtual ClaudeResult<std::shared_ptr<ClaudeProcessHandle>> spawn(const ClaudeLaunch& launch,
                                                                  std::shared_ptr<ClaudeOutputSink> stdout_sink) = 0;
};

struct ClaudeProcessLimits {
  std::size_t max_stderr_bytes = 64u << 10;  // kept of standard error; the rest is read and counted
  // After the agent has ended and what it left in its process group was killed, how long its
  // pipes may stay open (held by a process that left the group) before reading stops anyway.
  std::chrono::milliseconds pipe_close_grace{2000};
};

// Starts the program as a child in a process group of its own, with the inherited environment,
// standard input from /dev/null and both output pipes read by a thread each as they fill.
// Interrupting kills the whole group, so a tool the agent started does not outlive the run; when
// the agent ends by itself, whatever it left running in its group is killed too.
class StdClaudeProcessRunner final : public ClaudeProcessRunner {
 public:
  explicit StdClaudeProcessRunner(ClaudeProcessLimits limits = {}) : limits_(limits) {}
  ClaudeResult<std::shared_ptr<ClaudeProcessHandle>> spawn(const ClaudeLaunch& launch,
                                                          std::shared_ptr<ClaudeOutputSink> stdout_sink) override;

 private:
  ClaudeProcessLimits limits_;
};

}  // namespace vandrels::adapters
