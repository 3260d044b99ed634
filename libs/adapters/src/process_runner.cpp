#include "vandrels/adapters/process_runner.hpp"

#include <signal.h>

#include <mutex>
#include <optional>

#include "vandrels/base/process.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::adapters {

namespace b = vandrels::base;
namespace e = claude_runtime_error;
using std::chrono::milliseconds;

namespace {

// The first bytes of a stream, never cut inside a character; the rest only passes by.
class StreamHead {
 public:
  explicit StreamHead(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  void append(std::string_view chunk) {
    if (full_) return;
    const std::size_t room = max_bytes_ - bytes_.size();
    if (chunk.size() > room) {
      chunk = b::utf8_prefix(chunk, room);
      full_ = true;
    }
    bytes_.append(chunk);
  }
  std::string text() const { return b::utf8_lossy(bytes_); }

 private:
  std::size_t max_bytes_;
  std::string bytes_;
  bool full_ = false;
};

class StdClaudeProcessHandle final : public ClaudeProcessHandle {
 public:
  StdClaudeProcessHandle(b::Process child, b::PipeReader out, b::PipeReader err, std::shared_ptr<StreamHead> err_head,
                         ClaudeProcessLimits limits)
      : child_(std::move(child)), out_(std::move(out)), err_(std::move(err)), err_head_(std::move(err_head)), limits_(limits) {}

  ClaudeResult<ClaudeProcessOutput> wait() override {
    std::lock_guard lock(wait_mutex_);
    if (status_) return ClaudeProcessOutput{{}, status_->success(), 0, 0};
    std::optional<b::ExitStatus> ended;
    while (!ended) {
      auto polled = child_.wait_for(milliseconds(1000));
      if (!polled) return std::unexpected(e::ProcessFailed{polled.error().message});
      ended = *polled;
    }
    // The agent is gone; whatever it left running in its group goes with it, and with that the
    // last writers of its pipes.
    (void)child_.kill(SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + limits_.pipe_close_grace;
    const b::PipeReader::Outcome out = finish(*out_, deadline);
    const b::PipeReader::Outcome err = finish(*err_, deadline);
    out_.reset();
    err_.reset();
    status_ = ended;
    if (out.callback_failed || err.callback_failed) return std::unexpected(e::ProcessFailed{"claude output reader panicked"});
    return ClaudeProcessOutput{err_head_->text(), ended->success(), out.bytes, err.bytes};
  }

  ClaudeResult<void> interrupt() override {
    if (auto killed = child_.kill(SIGKILL); !killed) return std::unexpected(e::ProcessFailed{killed.error().message});
    return {};
  }

  // The whole group gets the SIGTERM and, after the grace period, the SIGKILL.
  ClaudeResult<void> terminate(milliseconds grace) override {
    if (auto ended = child_.terminate_then_kill(grace); !ended) return std::unexpected(e::ProcessFailed{ended.error().message});
    return {};
  }

 private:
  // Reads to the end of the pipe, or until the deadline when something outside the group still
  // holds it open.
  static b::PipeReader::Outcome finish(b::PipeReader& reader, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!reader.wait_for_end(std::max(left, milliseconds(0)))) reader.stop();
    return reader.join();
  }

  b::Process child_;  // its wait and kill may be called from two threads at once
  std::mutex wait_mutex_;
  std::optional<b::PipeReader> out_;  // taken by the first wait
  std::optional<b::PipeReader> err_;
  std::shared_ptr<StreamHead> err_head_;
  ClaudeProcessLimits limits_;
  std::optional<b::ExitStatus> status_;
};

}  // namespace

ClaudeResult<std::shared_ptr<ClaudeProcessHandle>> StdClaudeProcessRunner::spawn(const ClaudeLaunch& launch,
                                                                                std::shared_ptr<ClaudeOutputSink> stdout_sink) {
  b::SpawnOptions options;
  options.argv.reserve(launch.arguments.size() + 1);
  options.argv.push_back(launch.program);
  options.argv.insert(options.argv.end(), launch.arguments.begin(), launch.arguments.end());
  options.env = b::Env::current().entries();
  if (!launch.working_directory.empty()) options.cwd = launch.working_directory;
  // The agent runs unattended: it must not read, or wait on, whatever this app's input is.
  options.in = b::Stdio::null;
  options.out = b::Stdio::pipe;
  options.err = b::Stdio::pipe;
  options.own_process_group = true;
  auto child = b::Process::spawn(options);
  if (!child) return std::unexpected(e::SpawnFailed{child.error().message});
  // From here on a failure drops the child, which kills its group and reaps it.
  if (!child->stdout_pipe()) return std::unexpected(e::SpawnFailed{"missing stdout pipe"});
  if (!child->stderr_pipe()) return std::unexpected(e::SpawnFailed{"missing stderr pipe"});

  auto out = b::PipeReader::start(std::move(child->stdout_pipe()),
                                  [sink = std::move(stdout_sink)](std::string_view bytes) { sink->consume(bytes); });
  if (!out) return std::unexpected(e::SpawnFailed{out.error().message});
  auto err_head = std::make_shared<StreamHead>(limits_.max_stderr_bytes);
  auto err = b::PipeReader::start(std::move(child->stderr_pipe()), [err_head](std::string_view bytes) { err_head->append(bytes); });
  if (!err) return std::unexpected(e::SpawnFailed{err.error().message});
  return std::make_shared<StdClaudeProcessHandle>(std::move(*child), std::move(*out), std::move(*err), std::move(err_head),
                                                  limits_);
}

}  // namespace vandrels::adapters
