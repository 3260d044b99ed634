#pragma once

// The harness the file-tree benchmarks share: sizes from the environment, generated trees of
// incompressible or text files, timing with medians, the RESULT lines, and the shell and git
// commands they are measured against. A benchmark stops at the first failure with a message on
// stderr: a number measured after something went wrong would be worse than none.

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vandrels/base/files.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/versioning/checkpoint.hpp"

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

// A positive whole number from the environment; anything else (unset, empty, 0, junk) is the
// fallback, so a typo runs the full size rather than an empty benchmark.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(value, &end, 10);
  return (end && *end == '\0' && n > 0) ? n : fallback;
}

// The temporary roots of this run, removed however the run ends: normally by the benchmark,
// by die(), or by `rm -rf` started from the handler of SIGINT, SIGTERM or SIGHUP (fork and exec
// are safe there; the argument vector is built beforehand).
struct TempRoots {
  std::mutex mutex;
  std::vector<std::string> roots;
  std::vector<std::string> rm_args;
  std::vector<char*> rm_argv;  // points into rm_args; read by the signal handler

  void rebuild() {
    rm_args = {"rm", "-rf", "--"};
    rm_args.insert(rm_args.end(), roots.begin(), roots.end());
    std::vector<char*> argv;
    for (std::string& a : rm_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    rm_argv.swap(argv);
  }
};

inline TempRoots& temp_roots() {
  static TempRoots roots;
  return roots;
}

extern "C" inline void remove_temp_roots_on_signal(int sig) {
  TempRoots& t = temp_roots();
  if (t.rm_argv.size() > 4) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execv("/bin/rm", t.rm_argv.data());
      ::_exit(127);
    }
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

inline void remember_temp_root(const fs::path& root) {
  TempRoots& t = temp_roots();
  std::lock_guard lock(t.mutex);
  t.roots.push_back(root.string());
  t.rebuild();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, remove_temp_roots_on_signal);
}

inline void forget_temp_root(const fs::path& root) {
  TempRoots& t = temp_roots();
  std::lock_guard lock(t.mutex);
  std::erase(t.roots, root.string());
  t.rebuild();
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::vector<std::string> roots;
  {
    std::lock_guard lock(temp_roots().mutex);
    roots = temp_roots().roots;
  }
  for (const std::string& root : roots) (void)vandrels::base::remove_tree(root);
  std::exit(1);
}

// Every benchmark answers --help without doing anything else; its sizes come from the
// environment (the VANDRELS_BENCH_* variables its source names), never from arguments.
inline void start(int argc, char** argv, std::string_view about) {
  if (argc <= 1) return;
  const std::string_view arg = argv[1];
  const bool help = arg == "--help" || arg == "-h";
  std::FILE* out = help ? stdout : stderr;
  if (!help) std::fprintf(out, "%s: unexpected argument %s\n", program_invocation_short_name, argv[1]);
  std::fprintf(out,
               "usage: %s\n%.*s\nSizes and repetitions come from VANDRELS_BENCH_* variables; temporary files go under\n"
               "VANDRELS_BENCH_DIR (default: the system's temporary folder) and are removed at the end.\n",
               program_invocation_short_name, static_cast<int>(about.size()), about.data());
  std::exit(help ? 0 : 2);
}

// The value of a result, or the end of the run with its error.
template <class R>
auto must(R result, const char* what) {
  if (!result) {
    if constexpr (requires { result.error().display(); }) die(std::string(what) + ": " + result.error().display());
    else die(std::string(what) + ": " + result.error().message);
  }
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

inline void remove_all_of(const fs::path& path) {
  must(vandrels::base::remove_tree(path), "remove");
  forget_temp_root(path);
}

// A fresh folder "<prefix>-XXXXXX" under VANDRELS_BENCH_DIR, or the system's temporary folder.
inline fs::path make_temp_root(const std::string& prefix) {
  const char* base_dir = std::getenv("VANDRELS_BENCH_DIR");
  std::string pattern =
      ((base_dir && *base_dir) ? fs::path(base_dir) : fs::temp_directory_path()) / (prefix + "-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp " + pattern);
  remember_temp_root(pattern);
  return pattern;
}

// Deterministic bytes that do not compress, so git's work is not flattered by its zlib.
struct Noise {
  std::uint64_t state;
  void fill(std::string& out, std::size_t n) {
    out.resize(n);
    for (std::size_t i = 0; i < n; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(state >> (8 * k));
    }
  }
};

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) die("write " + path.string());
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

inline constexpr std::uint64_t kTreeSeed = 0x9e3779b97f4a7c15ULL;

enum class Content { Noise, Text };

// Where make_tree puts file i: a hundred folders of ten, so no folder grows huge.
inline fs::path tree_file(const fs::path& root, std::uint64_t i, Content content = Content::Noise) {
  return root / ("d" + std::to_string(i % 100)) / ("e" + std::to_string((i / 100) % 10)) /
         ("f" + std::to_string(i) + (content == Content::Text ? ".txt" : ".bin"));
}

// `files` files of about `bytes_per_file` each: noise from `seed`, or lines of text.
inline void make_tree(const fs::path& root, std::uint64_t files, std::uint64_t bytes_per_file,
                      std::uint64_t seed = kTreeSeed, Content kind = Content::Noise) {
  Noise noise{seed};
  std::string content;
  for (std::uint64_t i = 0; i < files; ++i) {
    const fs::path path = tree_file(root, i, kind);
    if (i < 1000) fs::create_directories(path.parent_path());
    if (kind == Content::Text) {
      content = "line " + std::to_string(i) + " of a small note\n";
      while (content.size() < bytes_per_file) content += "Lorem ipsum dolor sit amet " + std::to_string(i * 7919 % 10007) + "\n";
    } else {
      noise.fill(content, bytes_per_file);
    }
    write_bytes(path, content);
  }
}

// A benchmark on one generated tree of noise: VANDRELS_BENCH_TREE_FILES (10000) files of
// VANDRELS_BENCH_TREE_MB (200) in all, VANDRELS_BENCH_REPS (5) runs, under a fresh root.
struct TreeSizes {
  std::uint64_t files;
  std::uint64_t mb;
  std::uint64_t reps;
  fs::path root;
  std::uint64_t bytes_per_file() const { return mb * 1024 * 1024 / files; }
};

inline TreeSizes tree_sizes_from_env(const std::string& temp_prefix) {
  return {env_number("VANDRELS_BENCH_TREE_FILES", 10000), env_number("VANDRELS_BENCH_TREE_MB", 200),
          env_number("VANDRELS_BENCH_REPS", 5), make_temp_root(temp_prefix)};
}

// Says what is being generated, since a full-size tree takes a while, then writes it at `at`.
inline void make_announced_tree(const TreeSizes& sizes, const fs::path& at) {
  std::printf("generating %llu files of %llu MB in all under %s\n", static_cast<unsigned long long>(sizes.files),
              static_cast<unsigned long long>(sizes.mb), sizes.root.c_str());
  std::fflush(stdout);
  make_tree(at, sizes.files, sizes.bytes_per_file());
}

inline double seconds(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One RESULT line, then whether ours/reference stays within `goal` (no goal line when it is 0).
inline void report(const std::string& name, const std::vector<double>& ours, const std::vector<double>& reference,
                   double goal) {
  double o = median(ours);
  double r = median(reference);
  double ratio = r > 0 ? o / r : 0;
  std::printf("RESULT %s ours_s=%.4f reference_s=%.4f ratio=%.3f\n", name.c_str(), o, r, ratio);
  if (goal > 0) std::printf("  goal ratio <= %.2f: %s\n", goal, ratio <= goal ? "met" : "MISSED");
  std::fflush(stdout);
}

// git with none of the caller's or the machine's settings, so every run measures the same thing.
inline vandrels::base::Env git_env(const fs::path& home) {
  vandrels::base::Env env = vandrels::base::Env::current().unset_prefix("GIT_");
  env.set("HOME", home.string());
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  env.set("GIT_CONFIG_GLOBAL", "/dev/null");
  return env;
}

// Runs a reference command to its end, whatever its exit; only failing to run it at all stops.
inline vandrels::base::Captured capture(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        std::size_t max_output_bytes = 16 << 20) {
  vandrels::base::CaptureOptions options;
  options.argv = argv;
  options.env = env;
  options.timeout = std::chrono::minutes(30);
  options.max_output_bytes = max_output_bytes;
  auto done = vandrels::base::run_capture(options);
  if (!done) die(argv[0] + ": " + done.error().message);
  return std::move(*done);
}

// Runs a reference command that must succeed.
inline void run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const vandrels::base::Captured done = capture(argv, env);
  if (!done.status.success()) die(argv[0] + (argv.size() > 1 ? " " + argv[1] : "") + " failed: " + done.err);
}

inline void run(const std::vector<std::string>& argv) { run(argv, vandrels::base::Env::current().entries()); }

// One run of a program with its standard input read from a file, as seen from outside: wall time,
// the program's own peak resident memory, its exit status and what it printed.
struct ChildRun {
  double seconds = 0;
  double peak_rss_mb = 0;
  int status = 0;
  std::string out;
};

// Runs argv (a path, or a name on PATH) with stdin from a fresh open of `input` (so every run
// reads from the start) and stdout to a pipe that is read to its end, or to /dev/null.
inline ChildRun run_measured(const std::vector<std::string>& argv, const fs::path& input, bool keep_out) {
  int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) die("open " + input.string());
  int pipe_fds[2] = {-1, -1};
  if (keep_out && ::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (keep_out) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), ::environ) != 0) die("spawn " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in);
  if (keep_out) {
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
  }
  rusage usage{};
  if (::wait4(pid, &run.status, 0, &usage) != pid) die("wait " + argv[0]);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) die(argv[0] + " failed on " + input.string());
  return run;
}

// A checkpoint of `source` whose references are placeholders: the benchmarks time the tree.
inline vandrels::versioning::CheckpointInput checkpoint_input(const fs::path& source, const std::string& id,
                                                              std::uint64_t sequence) {
  namespace vv = vandrels::versioning;
  vv::CheckpointInput in;
  in.checkpoint_id = vv::CheckpointId(id);
  in.oplog_id = vv::OplogId("op-" + id);
  in.workspace_id = vv::WorkspaceId("bench");
  in.originating_device = vv::DeviceId("bench-device");
  in.audit_ref = vv::AuditEventId("bench-audit");
  in.source_root = source;
  in.structured_state_ref = "s";
  in.agent_memory_ref = "m";
  in.thread_context_ref = "t";
  in.audit_refs = {vv::AuditEventId("bench-audit")};
  in.device_sequence = sequence;
  in.schema_version = 4;
  in.kind = vv::OpKind::ManualEdit;
  return in;
}

}  // namespace bench
