/*
 * Runs child processes on Linux. Process::spawn checks SpawnOptions, finds the program on PATH,
 * wires each standard stream to a pipe, a given descriptor or /dev/null, starts the child with
 * posix_spawn, and keeps a pidfd to wait on. Process::State holds the pid, pipes and exit status,
 * with a mutex ordering reaping against signalling. A Process destroyed while its child is neither
 * reaped nor detached kills and reaps it. PipeReader drains one pipe on its own thread.
 * run_capture feeds stdin and collects stdout and stderr in one poll loop under a deadline and an
 * output limit, then waits for the exit status.
 */
#include "vandrels/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fmt/core.h>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace vandrels::base {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

IoError spawn_error(std::string_view program, std::string_view why, int code) {
  return IoError{fmt::format("spawn {}: {}", program, why), code};
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// NUL bytes are refused because the strings are handed to exec as C strings. Each environment
// entry must be "KEY=value" with a non-empty key.
Result<void, IoError> check_spawn_options(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv[0].empty())
    return std::unexpected(IoError{"spawn: empty argument vector", EINVAL});
  const std::string& program = options.argv[0];
  for (const auto& arg : options.argv)
    if (has_nul(arg)) return std::unexpected(spawn_error(program, "NUL byte in an argument", EINVAL));
  for (const auto& entry : options.env) {
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0 || has_nul(entry))
      return std::unexpected(spawn_error(program, fmt::format("malformed environment entry '{}'", entry), EINVAL));
  }
  return {};
}

// Only an exact key followed by '=' matches, so "PATH" does not match "PATHX=1". The first
// matching entry wins.
std::optional<std::string_view> env_value(const std::vector<std::string>& entries, std::string_view key) {
  for (const auto& entry : entries) {
    std::string_view e = entry;
    if (e.size() > key.size() && e.starts_with(key) && e[key.size()] == '=') return e.substr(key.size() + 1);
  }
  return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  // access checks execute permission with the real user and group ids.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Pipe ends meant for the child are kept off 0..2 so that wiring them onto the standard
// descriptors cannot overwrite one another.
Result<std::pair<Fd, Fd>, IoError> make_pipe(std::string_view program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(fmt::format("spawn {}: pipe", program), errno));
  Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
  for (Fd& end : ends) {
    // pipe2 can return 0..2 when this process has closed its own standard descriptors.
    if (end.get() > 2) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(IoError::from_errno(fmt::format("spawn {}: pipe", program), errno));
    end.reset(moved);
  }
  return std::pair{std::move(ends[0]), std::move(ends[1])};
}

// The pointers point into strings, so they are valid only while those strings live unchanged. The
// trailing nullptr ends the list as exec expects.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Owns the posix_spawn attribute objects for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A status that is neither an exit nor a signal leaves both fields at their defaults.
ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

int poll_timeout_ms(Clock::duration remaining) {
  // Rounding up means 0.3 ms left still polls for 1 ms instead of spinning with 0. The 60 s cap is
  // safe because the calling loops recompute the time left.
  auto ms = std::chrono::ceil<milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

}  // namespace

// --- Env ---------------------------------------------------------------------------------------

Env Env::current() {
  Env env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.entries_.emplace_back(*e);
  return env;
}

Env& Env::set(std::string_view key, std::string_view value) {
  // Removing first keeps at most one entry per key; the new entry goes to the end.
  unset(key);
  entries_.push_back(fmt::format("{}={}", key, value));
  return *this;
}

Env& Env::unset(std::string_view key) {
  std::erase_if(entries_, [&](const std::string& e) {
    return e.size() > key.size() && e.starts_with(key) && e[key.size()] == '=';
  });
  return *this;
}

Env& Env::unset_prefix(std::string_view prefix) {
  // A plain prefix match, so "FOO" also removes "FOOBAR=1".
  std::erase_if(entries_, [&](const std::string& e) { return e.starts_with(prefix); });
  return *this;
}

std::optional<std::string> Env::get(std::string_view key) const {
  auto value = env_value(entries_, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value) {
  if (name.empty() || has_nul(name)) return std::nullopt;
  // A name containing a slash is checked as given. A bare name is searched in each colon-separated
  // PATH directory; empty and relative entries are skipped, so the current directory is never
  // searched.
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  while (true) {
    auto colon = path_value.find(':');
    auto dir = path_value.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_value.remove_prefix(colon + 1);
  }
}

std::string ExitStatus::describe() const {
  // A signal takes precedence over the exit code in the description.
  if (signal != 0) {
    // sigdescr_np, unlike strsignal, uses no shared buffer.
    const char* what = ::sigdescr_np(signal);
    return fmt::format("signal {} ({})", signal, what != nullptr ? what : "unknown");
  }
  return fmt::format("exit code {}", code);
}

// --- Process -----------------------------------------------------------------------------------

struct Process::State {
  pid_t pid = -1;
  Fd pidfd;  // readable once the child has ended; kept until the end so polls never see a reused fd
  // When set, signals go to the whole process group, as -pid.
  bool group = false;
  Fd in, out, err;

  std::mutex mutex;  // orders reaping against signalling, so a reaped pid is never signalled
  // Set once by reap_locked; status holds a meaningful value only after that.
  bool reaped = false;
  // When set, the destructor leaves the child alone.
  bool detached = false;
  ExitStatus status;

  // Reaps the child if it has ended. Must hold mutex.
  Result<bool, IoError> reap_locked() {
    if (reaped) return true;
    int raw = 0;
    pid_t got;
    do {
      // WNOHANG keeps this from blocking while the caller holds the mutex.
      got = ::waitpid(pid, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(IoError::from_errno(fmt::format("wait for process {}", pid), errno));
    if (got == 0) return false;
    reaped = true;
    status = decode_status(raw);
    return true;
  }
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Moving the old state into a temporary reuses the destructor, which kills and reaps the
    // previous child.
    Process dying(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Process::~Process() {
  if (!state_ || state_->detached) return;
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return;
  ::kill(state_->group ? -state_->pid : state_->pid, SIGKILL);
  int raw = 0;
  while (::waitpid(state_->pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

Result<Process, IoError> Process::spawn(const SpawnOptions& options) {
  TRYV(check_spawn_options(options));
  const std::string& program = options.argv[0];

  // A path is handed to exec as it is, so its own errno (ENOENT, EACCES, ENOEXEC) comes back.
  std::filesystem::path resolved = program;
  // For a bare name, PATH from options.env, the child's own environment, is used before this
  // process's PATH.
  if (program.find('/') == std::string::npos) {
    std::string search_path;
    if (auto p = env_value(options.env, "PATH")) search_path = *p;
    else if (const char* p = std::getenv("PATH")) search_path = p;
    auto found = find_program(program, search_path);
    if (!found) return std::unexpected(spawn_error(program, "not found on PATH", ENOENT));
    resolved = std::move(*found);
  }

  auto state = std::make_unique<State>();
  // A new session also makes the child lead its own process group, so group signalling applies in
  // both cases.
  state->group = options.own_process_group || options.new_session;
  SpawnSetup setup;
  // The child's ends stay open here until posix_spawn has copied them. They close when this
  // function returns, so the parent holds no write end of the child's output pipes and end of file
  // can arrive.
  Fd child_ends[3];
  const Stdio modes[3] = {options.in, options.out, options.err};
  const int given[3] = {options.in_fd, options.out_fd, options.err_fd};
  Fd* parent_ends[3] = {&state->in, &state->out, &state->err};
  // A mode other than the three below adds no action, leaving the child with this process's
  // descriptor for that stream.
  for (int target = 0; target < 3; ++target) {
    if (modes[target] == Stdio::descriptor) {
      // A copy above 2, so that wiring one stream cannot overwrite a descriptor another stream
      // is about to be wired to, and a given 0..2 is not left close-on-exec by a no-op dup2.
      int copy = given[target] < 0 ? -1 : ::fcntl(given[target], F_DUPFD_CLOEXEC, 3);
      if (copy < 0)
        return std::unexpected(IoError::from_errno(fmt::format("spawn {}: standard stream {}", program, target),
                                                   given[target] < 0 ? EBADF : errno));
      child_ends[target].reset(copy);
      posix_spawn_file_actions_adddup2(&setup.actions, copy, target);
    } else if (modes[target] == Stdio::pipe) {
      auto [read_end, write_end] = TRY(make_pipe(program));
      // On stdin the child reads and the parent writes; on stdout and stderr it is the other way
      // round.
      bool child_reads = target == 0;
      child_ends[target] = child_reads ? std::move(read_end) : std::move(write_end);
      *parent_ends[target] = child_reads ? std::move(write_end) : std::move(read_end);
      posix_spawn_file_actions_adddup2(&setup.actions, child_ends[target].get(), target);
    } else if (modes[target] == Stdio::null) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Ours are all close-on-exec; this also catches descriptors other code opened without it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The directory change happens in the child before exec, so a bad directory fails the spawn.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str());

  // The child starts with no blocked signals and default handlers, whatever this process set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) {
    // The new session's group is the child's own; a setpgid after setsid would be refused.
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's pid.
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, flags);

  // options.env becomes the child's entire environment, so an empty list gives an empty
  // environment.
  auto argv = c_strings(options.argv);
  auto envp = c_strings(options.env);
  // glibc's posix_spawn waits until the child has exec'd, so exec and chdir failures come back
  // here as its result.
  int rc = ::posix_spawn(&state->pid, resolved.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) return std::unexpected(IoError::from_errno(fmt::format("spawn {}", program), rc));

  // The pidfd is optional; without one, wait_for falls back to timed sleeps.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, state->pid, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    state->pidfd.reset(pidfd);
  }
  return Process(std::move(state));
}

pid_t Process::pid() const { return state_->pid; }
bool Process::own_process_group() const { return state_->group; }
Fd& Process::stdin_pipe() { return state_->in; }
Fd& Process::stdout_pipe() { return state_->out; }
Fd& Process::stderr_pipe() { return state_->err; }

// Returns the status once the child is reaped, or nullopt when the timeout passes. A zero timeout
// makes exactly one reap attempt. Reaping happens under the mutex, but the waiting is done outside
// it so kill is not held up.
Result<std::optional<ExitStatus>, IoError> Process::wait_for(milliseconds timeout) {
  State& s = *state_;
  const auto deadline = Clock::now() + timeout;
  auto backoff = milliseconds(1);
  while (true) {
    {
      std::lock_guard lock(s.mutex);
      if (TRY(s.reap_locked())) return s.status;
    }
    auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return std::nullopt;
    if (s.pidfd) {
      pollfd pfd{s.pidfd.get(), POLLIN, 0};
      int rc = ::poll(&pfd, 1, poll_timeout_ms(remaining));
      // Any other poll outcome, ready or timed out, just loops back to try reaping again.
      if (rc < 0 && errno != EINTR) return std::unexpected(IoError::from_errno("wait: poll", errno));
    } else {
      // Kernels without pidfd: poll the child with a growing pause.
      std::this_thread::sleep_for(std::min<Clock::duration>(remaining, backoff));
      // The pause doubles from 1 ms up to a ceiling of 50 ms.
      backoff = std::min(backoff * 2, milliseconds(50));
    }
  }
}

Result<void, IoError> Process::kill(int signal) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // A reaped pid may already belong to someone else; a group id stays ours while any member
  // of the group lives, which is exactly when there is still something to signal.
  if (!s.group && s.reaped) return {};
  // ESRCH means nothing is left to signal and is not an error.
  if (::kill(s.group ? -s.pid : s.pid, signal) != 0 && errno != ESRCH)
    return std::unexpected(IoError::from_errno(fmt::format("kill process {}", s.pid), errno));
  return {};
}

Result<ExitStatus, IoError> Process::terminate_then_kill(milliseconds grace) {
  TRYV(kill(SIGTERM));
  auto status = TRY(wait_for(grace));
  // A group always gets SIGKILL, even after the leader has ended, so members that outlived the
  // leader are killed too.
  if (!status || state_->group) TRYV(kill(SIGKILL));
  // Allows up to 10 s for SIGKILL to take effect.
  if (!status) status = TRY(wait_for(milliseconds(10'000)));
  if (!status) return std::unexpected(IoError{fmt::format("process {} did not end after SIGKILL", pid()), ETIMEDOUT});
  return *status;
}

void Process::detach() {
  // After detaching, the destructor neither kills nor waits for the child.
  if (state_) state_->detached = true;
}

// --- PipeReader --------------------------------------------------------------------------------

struct PipeReader::State {
  Fd pipe;
  Fd wake;  // an eventfd: readable once stop() was called
  OnBytes on_bytes;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable ended;
  // done and outcome are guarded by mutex, which run locks once at the end.
  bool done = false;
  Outcome outcome;

  // Whoever lets go of the reader last stops its thread and waits for it.
  ~State() {
    // The thread is not joinable after join() has run or when the thread was never started.
    if (!thread.joinable()) return;
    signal_stop();
    thread.join();
  }

  void signal_stop() {
    const std::uint64_t one = 1;
    // The counter cannot overflow from a handful of calls; a failed write leaves it readable anyway.
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  // Loops on poll until end of file, an error, or stop(). A stop wins over waiting data, which is
  // then left unread. The outcome is published under the mutex only after the loop ends.
  void run() {
    Outcome out;
    char buffer[1 << 16];
    while (true) {
      pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        out.read_error = IoError::from_errno("read pipe: poll", errno);
        break;
      }
      if (fds[1].revents != 0) {
        out.stopped = true;
        break;
      }
      // POLLHUP also sets revents, and the read that follows returns 0 and ends the loop.
      if (fds[0].revents == 0) continue;
      ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        out.read_error = IoError::from_errno("read pipe", errno);
        break;
      }
      out.bytes += static_cast<std::uint64_t>(n);
      // Once the callback has thrown, later bytes are still counted but no longer delivered.
      if (out.callback_failed) continue;
      try {
        on_bytes(std::string_view(buffer, static_cast<std::size_t>(n)));
      } catch (...) {
        out.callback_failed = true;  // keep draining, so the writer is not left blocked
      }
    }
    // The read end closes before done is published, so a writer sees EPIPE from then on.
    pipe.reset();
    std::lock_guard lock(mutex);
    outcome = std::move(out);
    done = true;
    ended.notify_all();
  }
};

PipeReader::PipeReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

// The thread gets a raw pointer to the state. This holds because the State destructor stops and
// joins the thread before the members it uses are destroyed.
Result<PipeReader, IoError> PipeReader::start(Fd pipe, OnBytes on_bytes) {
  auto state = std::make_unique<State>();
  state->pipe = std::move(pipe);
  state->on_bytes = std::move(on_bytes);
  // Non-blocking, so signal_stop never waits on the counter.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return std::unexpected(IoError::from_errno("start a pipe reader: eventfd", errno));
  state->wake.reset(wake);
  try {
    state->thread = std::thread([raw = state.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return std::unexpected(IoError{fmt::format("start a pipe reader: {}", error.what()), error.code().value()});
  }
  return PipeReader(std::move(state));
}

// Reports whether run finished within the timeout; it does not join the thread.
bool PipeReader::wait_for_end(milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, timeout, [&] { return state_->done; });
}

void PipeReader::stop() { state_->signal_stop(); }

// Blocks until the thread has ended, which needs end of file, an error or a stop(). It returns a
// copy of the outcome and can be called again.
PipeReader::Outcome PipeReader::join() {
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard lock(state_->mutex);
  return state_->outcome;
}

// --- run_capture -------------------------------------------------------------------------------

namespace {

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole app. The
// signal is blocked on this thread while feeding the child, and one we caused is consumed.
class SigpipeBlock {
 public:
  // Remembers whether SIGPIPE was already pending, so the destructor consumes only a signal raised
  // while blocked. The mask is per thread.
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{0, 0};
      // A zero timeout takes the pending signal without waiting.
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    // Restores the previous mask, whether or not SIGPIPE was blocked before.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

void set_nonblocking(const Fd& fd) {
  if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Reads what is there; answers false once the limit is passed.
Result<bool, IoError> drain(Fd& fd, std::string& into, std::size_t limit, std::string_view what) {
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // The check comes before appending. With a limit of 100, 90 bytes held and 20 read, it
      // returns false and keeps 90 bytes.
      if (into.size() + static_cast<std::size_t>(n) > limit) return false;
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      // Closing on end of file is what removes this stream from the poll loop.
      fd.reset();
      return true;
    }
    if (errno == EINTR) continue;
    // The descriptor is non-blocking, so EAGAIN means nothing more is available right now.
    if (errno == EAGAIN) return true;
    return std::unexpected(IoError::from_errno(std::string(what), errno));
  }
}

// Advances rest past what was written. It closes fd once everything is sent, so the child sees end
// of file, or once the child has closed its read end.
Result<void, IoError> feed(Fd& fd, std::string_view& rest, std::string_view what) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full; the rest waits for the next POLLOUT.
    if (n < 0 && errno == EAGAIN) return {};
    // A child that stops reading early simply gets no more input.
    if (n < 0 && errno == EPIPE) break;
    return std::unexpected(IoError::from_errno(std::string(what), errno));
  }
  fd.reset();
  return {};
}

}  // namespace

Result<Captured, IoError> run_capture(const CaptureOptions& options) {
  SpawnOptions spawn_options{
      .argv = options.argv,
      .env = options.env,
      .cwd = options.cwd,
      .in = options.stdin_bytes.empty() ? Stdio::null : Stdio::pipe,
      .out = Stdio::pipe,
      .err = Stdio::pipe,
      .own_process_group = options.own_process_group,
  };
  // The deadline starts before the spawn and covers the whole run.
  const auto deadline = Clock::now() + options.timeout;
  // From here any early return destroys child, which kills and reaps it unless it was already
  // reaped.
  Process child = TRY(Process::spawn(spawn_options));
  const std::string& program = options.argv[0];
  // The pipes are moved out of the Process so this function closes each one as soon as it is done
  // with it.
  Fd in = std::move(child.stdin_pipe());
  Fd out = std::move(child.stdout_pipe());
  Fd err = std::move(child.stderr_pipe());
  // Non-blocking descriptors let drain and feed return instead of stalling the loop.
  set_nonblocking(in);
  set_nonblocking(out);
  set_nonblocking(err);

  SigpipeBlock no_sigpipe;
  Captured captured;
  std::string_view rest = options.stdin_bytes;
  // Kills the child, waits up to 10 s for it, then reports why in an error prefixed with the
  // program name.
  auto abandon = [&](std::string why, int code) -> Result<Captured, IoError> {
    (void)child.kill(SIGKILL);
    (void)child.wait_for(milliseconds(10'000));
    return std::unexpected(IoError{fmt::format("{}: {}", program, why), code});
  };
  auto timed_out = [&] {
    return abandon(fmt::format("timed out after {} ms", options.timeout.count()), ETIMEDOUT);
  };
  auto too_much = [&] {
    return abandon(fmt::format("output larger than the limit of {} bytes", options.max_output_bytes), EFBIG);
  };

  // The loop ends when both outputs reach end of file. stdin is watched only while still open.
  while (out || err) {
    pollfd fds[3];
    nfds_t n = 0;
    auto watch = [&](const Fd& fd, short events) {
      if (!fd) return -1;
      fds[n] = {fd.get(), events, 0};
      return static_cast<int>(n++);
    };
    int out_at = watch(out, POLLIN);
    int err_at = watch(err, POLLIN);
    int in_at = watch(in, POLLOUT);
    auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return timed_out();
    int rc = ::poll(fds, n, poll_timeout_ms(remaining));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return abandon(fmt::format("poll: {}", std::strerror(errno)), errno);
    }
    // revents also reports POLLHUP and POLLERR, and the drain that follows then sees end of file
    // or an error.
    if (out_at >= 0 && fds[out_at].revents != 0 && !TRY(drain(out, captured.out, options.max_output_bytes, "read stdout")))
      return too_much();
    if (err_at >= 0 && fds[err_at].revents != 0 && !TRY(drain(err, captured.err, options.max_output_bytes, "read stderr")))
      return too_much();
    if (in_at >= 0 && fds[in_at].revents != 0) TRYV(feed(in, rest, "write stdin"));
  }
  // Input the child did not take is dropped here.
  in.reset();

  auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  // A deadline already passed is clamped to zero, giving a single reap attempt.
  auto status = TRY(child.wait_for(std::max(remaining, milliseconds(0))));
  if (!status) return timed_out();
  captured.status = *status;
  return captured;
}

}  // namespace vandrels::base
