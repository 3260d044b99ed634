// Start-up: time from process start to "setup done" for vandrels_desktop with an empty store,
// side by side with a bare GTK + WebKitGTK program opening one window on the same page. Both
// run under the same X server (a private Xvfb when there is no display), alternating, each
// start with fresh per-user folders.
//
// Prints: RESULT startup ours_s=<median> reference_s=<median> ratio=<ours/reference>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/base/process.hpp"

namespace fs = std::filesystem;
namespace b = vandrels::base;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 9;
constexpr std::chrono::seconds kStartTimeout{120};

using bench::die;
using bench::median;

// Reads from fd until `marker` has been seen; false on end of file or timeout.
bool wait_for_line(int fd, std::string_view marker, std::chrono::milliseconds timeout) {
  std::string seen;
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, left.count()))) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find(marker) != std::string::npos) return true;
  }
  return false;
}

struct Xvfb {
  std::optional<b::Process> process;
  std::string display;
};

Xvfb display_for_runs() {
  Xvfb x;
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    x.display = d;
    return x;
  }
  // Xvfb writes the display number it took to the descriptor it is given; the spawn helper
  // passes only the standard three, so that is its standard output.
  b::SpawnOptions o;
  o.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"};
  o.env = b::Env::current().entries();
  o.out = b::Stdio::pipe;
  o.err = b::Stdio::null;
  o.own_process_group = true;
  auto p = b::Process::spawn(o);
  if (!p) die("cannot start Xvfb: " + p.error().message);
  std::string number;
  auto end = Clock::now() + kStartTimeout;
  while (Clock::now() < end && number.find('\n') == std::string::npos) {
    pollfd pfd{p->stdout_pipe().get(), POLLIN, 0};
    if (::poll(&pfd, 1, 1000) <= 0) continue;
    char c;
    if (::read(p->stdout_pipe().get(), &c, 1) != 1) break;
    number += c;
  }
  if (number.find('\n') == std::string::npos) die("Xvfb did not report its display");
  number.pop_back();
  x.display = ":" + number;
  x.process.emplace(std::move(*p));
  return x;
}

double one_start(const std::vector<std::string>& argv, const std::string& display) {
  const fs::path home = bench::make_temp_root("vandrels-startup-bench");
  fs::create_directories(home / "data");
  fs::create_directories(home / "config");
  fs::create_directories(home / "cache");
  b::Env env = b::Env::current();
  env.set("DISPLAY", display)
      .unset("WAYLAND_DISPLAY")
      .set("GDK_BACKEND", "x11")
      .set("NO_AT_BRIDGE", "1")
      .set("XDG_DATA_HOME", (home / "data").string())
      .set("XDG_CONFIG_HOME", (home / "config").string())
      .set("XDG_CACHE_HOME", (home / "cache").string());
  b::SpawnOptions o;
  o.argv = argv;
  o.env = env.entries();
  o.out = b::Stdio::pipe;
  o.err = b::Stdio::null;
  o.own_process_group = true;
  auto started = Clock::now();
  auto p = b::Process::spawn(o);
  if (!p) die("cannot start " + argv[0] + ": " + p.error().message);
  bool done = wait_for_line(p->stdout_pipe().get(), "setup done", kStartTimeout);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  auto ended = p->wait_for(std::chrono::seconds(30));
  if (!ended || !*ended) (void)p->terminate_then_kill(std::chrono::seconds(2));
  bench::remove_all_of(home);
  if (!done) die(argv[0] + " never reported \"setup done\"");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv, "Start-up of vandrels_desktop against a bare GTK + WebKitGTK window on the same page.");
  for (const char* f : {STARTUP_APP, STARTUP_REFERENCE})
    if (!fs::exists(f)) die(std::string(f) + " is not built");
  if (!fs::exists(fs::path(STARTUP_PAGE_DIST) / "index.html")) die(std::string("no page build in ") + STARTUP_PAGE_DIST);
  Xvfb x = display_for_runs();
  std::vector<std::string> ours = {STARTUP_APP, "--quit-after-setup"};
  std::vector<std::string> reference = {STARTUP_REFERENCE, STARTUP_PAGE_DIST};
  // One start of each first, so neither pays for a cold disk cache alone.
  one_start(ours, x.display);
  one_start(reference, x.display);
  std::vector<double> ours_s, reference_s;
  for (int i = 0; i < kRounds; ++i) {
    ours_s.push_back(one_start(ours, x.display));
    reference_s.push_back(one_start(reference, x.display));
  }
  double o = median(ours_s), r = median(reference_s);
  std::printf("RESULT startup ours_s=%.4f reference_s=%.4f ratio=%.3f\n", o, r, o / r);
  if (x.process) (void)x.process->terminate_then_kill(std::chrono::seconds(2));
  return 0;
}
