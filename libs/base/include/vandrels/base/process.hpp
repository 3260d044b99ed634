#pragma once
// Child processes: an argument vector is handed to the program as it is (no shell ever parses
// it), the environment is exactly the one given, and every wait has a timeout. A child that
// must not outlive its work runs in its own process group, so ending it ends what it started.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/files.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::base {

// An environment under construction: "KEY=VALUE" entries, one per key.
class Env {
 public:
  static Env current();  // a copy of this process's environment
  static Env empty() { return Env(); }

  Env& set(std::string_view key, std::string_view value);  // replaces an existing entry
  Env& unset(std::string_view key);
  Env& unset_prefix(std::string_view prefix);  // e.g. "GIT_": drops every inherited GIT_* entry
  std::optional<std::string> get(std::string_view key) const;

  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// Finds a bare program name in the folders of a PATH value, skipping relative entries (an empty
// entry would mean the current folder). A name with a slash is taken as it is. Answers the path
// of an executable regular file, or nothing.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view path_value);

// descriptor: wired to a descriptor of this process given in SpawnOptions (a file, say).
enum class Stdio : std::uint8_t { inherit, null, pipe, descriptor };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up on PATH
  std::vector<std::string> env;   // "KEY=VALUE"; nothing is inherited unless it is listed here
  std::optional<std::filesystem::path> cwd{};
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
  // For Stdio::descriptor: the descriptor of ours the stream is wired to. The child gets a copy;
  // ours stays open and is still ours to close.
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  bool own_process_group = false;  // setpgid(0, 0) in the child; signals then go to the group
  // setsid() in the child: a session (and so a process group) of its own with no controlling
  // terminal, out of reach of a hangup or a signal meant for our session. Implies a group.
  bool new_session = false;
};

struct ExitStatus {
  int code = -1;   // the exit code when the child exited
  int signal = 0;  // the signal that ended it, 0 when it exited

  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
  std::string describe() const;  // "exit code 3", "signal 9 (Killed)"
};

class Process {
 public:
  // Starts the child. A bare argv[0] is looked up on the PATH of `env`, or of this process when
  // `env` has none. Arguments or entries holding NUL bytes and entries without "KEY=" are refused
  // (EINVAL); a failing exec or chdir is reported here with the child's errno. Descriptors of this
  // process other than the three standard ones never reach the child.
  static Result<Process, IoError> spawn(const SpawnOptions& options);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  // A child still running is killed (its group too) and reaped, so none is left behind by
  // accident; call detach() to leave it running.
  ~Process();

  pid_t pid() const;
  bool own_process_group() const;

  // Our ends of the pipes asked for (invalid otherwise). Move them out before handing the
  // Process to other threads; these accessors are not synchronised.
  Fd& stdin_pipe();
  Fd& stdout_pipe();
  Fd& stderr_pipe();

  // The calls below may be made from several threads at once.

  // Waits up to timeout for the child to end; nothing means it is still running.
  Result<std::optional<ExitStatus>, IoError> wait_for(std::chrono::milliseconds timeout);
  Result<std::optional<ExitStatus>, IoError> try_wait() { return wait_for({}); }

  // Sends a signal to the child, or to its whole group when it has one (still reaching the
  // group's other members after the leader has ended). A child already gone is not an error.
  Result<void, IoError> kill(int signal);

  // SIGTERM, up to `grace` for the child to end, then SIGKILL (for a group: to whatever of the
  // group is left either way) and a bounded wait for the end.
  Result<ExitStatus, IoError> terminate_then_kill(std::chrono::milliseconds grace);

  // Gives up ownership: the child keeps running and is neither killed nor reaped by us.
  void detach();

 private:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reads one pipe on a thread of its own as its bytes arrive and hands each chunk to a callback
// on that thread, so the writer never stalls on a full pipe and the caller decides what of the
// stream to keep: nothing here grows with the stream. The thread ends at the end of the pipe, at
// a read error (the bytes before it were handed on), or soon after stop(), even while some other
// process still holds the pipe's write end open.
class PipeReader {
 public:
  using OnBytes = std::function<void(std::string_view)>;

  struct Outcome {
    std::uint64_t bytes = 0;               // everything read, handed on or not
    std::optional<IoError> read_error{};   // reading failed; the bytes before it were handed on
    bool callback_failed = false;          // on_bytes threw; later bytes were read and dropped
    bool stopped = false;                  // ended by stop() before the end of the pipe
  };

  // Takes the read end. Fails only when no thread can be started.
  static Result<PipeReader, IoError> start(Fd pipe, OnBytes on_bytes);

  PipeReader(PipeReader&&) noexcept;
  PipeReader& operator=(PipeReader&&) noexcept;
  ~PipeReader();  // stop() and join()

  // Waits up to `timeout` for the thread to end by itself; true once it has.
  bool wait_for_end(std::chrono::milliseconds timeout);
  // Asks the thread to end; it does within one chunk, without waiting for the writer.
  void stop();
  // Waits for the thread to end (call stop() first for a bounded wait) and answers how it went.
  // A second join answers the same outcome.
  Outcome join();

 private:
  struct State;
  explicit PipeReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct CaptureOptions {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::optional<std::filesystem::path> cwd{};
  std::chrono::milliseconds timeout{60'000};
  std::string stdin_bytes{};                 // written to the child's stdin, which is then closed
  std::size_t max_output_bytes = 16 << 20;   // per stream
  bool own_process_group = true;
};

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a child to its end, feeding stdin and reading stdout and stderr together so a child that
// fills one pipe while we wait on another cannot stall. A child still running at the timeout
// (ETIMEDOUT) or writing more than max_output_bytes to a stream (EFBIG) is killed, with its
// group, and the run is an error. A non-zero exit is not an error: it is in `status`.
Result<Captured, IoError> run_capture(const CaptureOptions& options);

}  // namespace vandrels::base
