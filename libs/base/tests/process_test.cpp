/*
 * Exercises child-process handling: building an explicit environment, finding programs on a search
 * path, spawning with wired standard streams and sessions or process groups, waiting with
 * deadlines and escalating from SIGTERM to SIGKILL, streaming a pipe to a callback through
 * PipeReader, and run_capture's bounded two-way capture with a timeout. Most tests give the child
 * only PATH=/usr/bin:/bin through base_env, so results do not depend on the runner's environment.
 * Several tests have the child print a pid or a ready line first and read it with read_line before
 * acting, so a signal or check cannot race the child's setup.
 */
#include "vandrels/base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vandrels/test_support/process.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Generous bounds: the tests must hold on a loaded two-core machine.
constexpr auto kLong = std::chrono::milliseconds(20'000);

// Every child gets just this one entry, which is why the /usr/bin/env test can expect exactly one
// line of output.
std::vector<std::string> base_env() { return Env::empty().set("PATH", "/usr/bin:/bin").entries(); }

// Runs argv to completion with base_env and the long timeout, feeding stdin_bytes to the child's
// input.
Captured run(std::vector<std::string> argv, std::string stdin_bytes = {}) {
  auto got = run_capture({.argv = std::move(argv), .env = base_env(), .timeout = kLong,
                          .stdin_bytes = std::move(stdin_bytes)});
  // The streamed message is built only when the check fails, so error() is never reached on
  // success; on failure a default Captured is returned and the caller's checks fail instead of the
  // test crashing.
  EXPECT_TRUE(got.has_value()) << got.error().text();
  return got.value_or(Captured{});
}

// Reads one line from a child's pipe, so a test can wait until the child is ready.
std::string read_line(const Fd& fd) {
  std::string line;
  char c;
  while (::read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Gives each test a fresh temporary folder; dir_ is initialised from temp_ only because temp_ is
// declared first.
class TempDir : public ::testing::Test {
 protected:
  test_support::TempDir temp_{"vandrels-proc"};
  fs::path dir_ = temp_.path();
};

// --- environment and program lookup ------------------------------------------------------------

TEST(Env, BuildsAnExplicitEnvironmentAndScrubsByPrefix) {
  ::setenv("GIT_DIR", "/elsewhere", 1);
  ::setenv("GIT_CONFIG_PARAMETERS", "'core.fsmonitor=evil'", 1);
  ::setenv("GITHUB_USER", "kept", 1);
  // The environment is captured while the variables are set and they are unset right after, so
  // only unset_prefix can explain their absence; GITHUB_USER survives because its name does not
  // begin with the whole prefix GIT_.
  Env env = Env::current().unset_prefix("GIT_").set("GIT_OPTIONAL_LOCKS", "0").set("LANG", "C");
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_CONFIG_PARAMETERS");
  ::unsetenv("GITHUB_USER");

  EXPECT_FALSE(env.get("GIT_DIR").has_value());
  EXPECT_FALSE(env.get("GIT_CONFIG_PARAMETERS").has_value());
  EXPECT_EQ(env.get("GITHUB_USER"), "kept");
  EXPECT_EQ(env.get("GIT_OPTIONAL_LOCKS"), "0");
  // Setting an existing key replaces it; the count below checks that exactly one LANG entry
  // remains.
  env.set("LANG", "C.UTF-8");
  EXPECT_EQ(env.get("LANG"), "C.UTF-8");
  EXPECT_EQ(std::count_if(env.entries().begin(), env.entries().end(),
                          [](const std::string& e) { return e.starts_with("LANG="); }),
            1);
  // A prefix of a key does not match that key.
  EXPECT_FALSE(env.get("LAN").has_value());
}

TEST(Env, TheChildSeesExactlyTheGivenEnvironment) {
  ::setenv("VANDRELS_TEST_LEAK", "1", 1);
  // The variable is present in our process while the child runs, yet the child's output must still
  // be only the PATH entry.
  auto got = run({"/usr/bin/env"});
  ::unsetenv("VANDRELS_TEST_LEAK");
  EXPECT_EQ(got.out, "PATH=/usr/bin:/bin\n");
}

TEST_F(TempDir, FindProgramSearchesOnlyAbsoluteFoldersForExecutableFiles) {
  fs::create_directories(dir_ / "bin" / "dironly");
  std::ofstream(dir_ / "bin" / "tool") << "#!/bin/sh\n";
  fs::permissions(dir_ / "bin" / "tool", fs::perms(0755));
  std::ofstream(dir_ / "bin" / "plain") << "data";
  std::string abs = (dir_ / "bin").string();
  // rel names the same folder relative to the current one.
  std::string rel = fs::relative(dir_ / "bin").string();

  // The first entry does not exist and is passed over; the match comes from the absolute folder.
  EXPECT_EQ(find_program("tool", "/nonexistent:" + abs), dir_ / "bin" / "tool");
  // Relative entries, the empty entry between the two colons and . are all skipped, so the tool is
  // not found even though rel holds it.
  EXPECT_EQ(find_program("tool", rel + "::."), std::nullopt);
  // A file without execute permission is not a match.
  EXPECT_EQ(find_program("plain", abs), std::nullopt);
  // A folder of that name is not taken as a program.
  EXPECT_EQ(find_program("dironly", abs), std::nullopt);
  EXPECT_EQ(find_program("sh", "/usr/bin:/bin").value().filename(), "sh");
  // A name with a slash is taken as a path, so it is found even with an empty search path.
  EXPECT_EQ(find_program((dir_ / "bin" / "tool").string(), ""), dir_ / "bin" / "tool");
}

// --- spawning ----------------------------------------------------------------------------------

TEST(Spawn, ArgumentsReachTheProgramVerbatimWithNoShellInBetween) {
  // Each argument holds characters a shell would expand, split or treat as syntax, plus an empty
  // one; printf prints each in brackets, so any expansion, splitting or dropped argument would
  // change the output.
  auto got = run({"printf", "[%s]", "two words", "$(id)", "; rm -rf /", "*", "", "'q'"});
  EXPECT_EQ(got.out, "[two words][$(id)][; rm -rf /][*][]['q']");
  EXPECT_TRUE(got.status.success());
}

// Each case must fail inside spawn itself, with the listed errno, rather than yield a child that
// exits with an error.
TEST_F(TempDir, SpawnFailuresAreReportedWithTheirCause) {
  std::ofstream(dir_ / "no-shebang") << "echo hi\n";
  fs::permissions(dir_ / "no-shebang", fs::perms(0755));
  std::ofstream(dir_ / "not-executable") << "#!/bin/sh\necho hi\n";
  fs::permissions(dir_ / "not-executable", fs::perms(0644));
  struct Case {
    std::string name;
    SpawnOptions options;
    int code;
  };
  // no-shebang is executable but lacks a #! line, so its case expects ENOEXEC instead of the file
  // being run through /bin/sh.
  std::vector<Case> cases = {
      {"empty argv", {.argv = {}, .env = base_env()}, EINVAL},
      {"bare name not on PATH", {.argv = {"vandrels-no-such-program"}, .env = base_env()}, ENOENT},
      {"missing path", {.argv = {"/nonexistent/prog"}, .env = base_env()}, ENOENT},
      {"not executable", {.argv = {(dir_ / "not-executable").string()}, .env = base_env()}, EACCES},
      {"never handed to a shell", {.argv = {(dir_ / "no-shebang").string()}, .env = base_env()}, ENOEXEC},
      {"missing cwd", {.argv = {"/bin/true"}, .env = base_env(), .cwd = dir_ / "gone"}, ENOENT},
      {"NUL in argument", {.argv = {"/bin/echo", std::string("a\0b", 3)}, .env = base_env()}, EINVAL},
      {"entry without =", {.argv = {"/bin/true"}, .env = {"PATH"}}, EINVAL},
      {"entry without key", {.argv = {"/bin/true"}, .env = {"=x"}}, EINVAL},
  };
  // Root passes the permission check, so the EACCES case cannot fail for it and is dropped.
  if (::geteuid() == 0) std::erase_if(cases, [](const Case& c) { return c.code == EACCES; });
  for (const auto& c : cases) {
    auto spawned = Process::spawn(c.options);
    ASSERT_FALSE(spawned.has_value()) << c.name;
    EXPECT_EQ(spawned.error().code, c.code) << c.name << ": " << spawned.error().text();
  }
}

TEST_F(TempDir, RunsInTheGivenFolderWithOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec by other code must not reach the child.
  int stray = ::open("/dev/null", O_RDONLY);
  // A number of 3 or more places it above the standard three, where the child would see it if it
  // leaked.
  ASSERT_GE(stray, 3);
  // pwd prints the child's folder first; ls then lists the child's open descriptor numbers, one
  // per line.
  std::string script = "pwd; ls /proc/self/fd";
  auto got = run_capture({.argv = {"/bin/sh", "-c", script}, .env = base_env(), .cwd = dir_, .timeout = kLong});
  ::close(stray);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  std::istringstream lines(got->out);
  std::string cwd;
  std::getline(lines, cwd);
  // Compared in canonical form, so a temporary path reached through a link still matches.
  EXPECT_EQ(fs::path(cwd), fs::canonical(dir_));
  std::vector<std::string> fds;
  for (std::string fd; std::getline(lines, fd);) fds.push_back(fd);
  // ls itself holds one descriptor for the folder it lists.
  EXPECT_EQ(fds.size(), 4u) << got->out;
  // Only the first three are checked by name; the fourth is ls's own descriptor, whose number is
  // not fixed.
  EXPECT_THAT(std::vector<std::string>(fds.begin(), fds.begin() + 3), UnorderedElementsAre("0", "1", "2"));
}

TEST_F(TempDir, StreamsCanBeWiredToDescriptorsOfOurs) {
  // Given as 1 and 2 on purpose: wiring stdout must not disturb the descriptor stderr is
  // wired to, and a descriptor already at its target number must still reach the child.
  Fd out(::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  Fd err(::open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(out && err);
  // Our own 1 and 2 are saved so the test's output is restored right after the spawn.
  int saved_out = ::dup(1), saved_err = ::dup(2);
  ASSERT_GE(saved_out, 0);
  ASSERT_GE(saved_err, 0);
  ::dup2(err.get(), 1);  // the child's stderr is our descriptor 1 ...
  ::dup2(out.get(), 2);  // ... and its stdout our descriptor 2
  // The spawn happens while 1 and 2 are swapped, so out_fd 2 points at the out file and err_fd 1
  // at the err file.
  auto child = Process::spawn({.argv = {"/bin/sh", "-c", "echo to-out; echo to-err >&2"},
                               .env = base_env(),
                               .out = Stdio::descriptor,
                               .err = Stdio::descriptor,
                               .out_fd = 2,
                               .err_fd = 1});
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto status = child->wait_for(kLong);
  // The outer value reports whether waiting worked, the inner one is empty if the child had not
  // ended in time; both must be set.
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE((*status)->success());
  EXPECT_EQ(read_file(dir_ / "out", 100).value_or("?"), "to-out\n");
  EXPECT_EQ(read_file(dir_ / "err", 100).value_or("?"), "to-err\n");
  // Ours stay open.
  EXPECT_GE(::fcntl(out.get(), F_GETFD), 0);

  // Asking for a descriptor on stderr without naming err_fd is refused with EBADF.
  auto missing = Process::spawn({.argv = {"/bin/true"}, .env = base_env(), .err = Stdio::descriptor});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, EBADF);
}

TEST(Spawn, ANewSessionIsTheChildsOwnAndItsGroupIsSignalled) {
  // Fields 5 and 6 of /proc/<pid>/stat are the process group and the session.
  auto child = Process::spawn({.argv = {"/bin/sh", "-c",
                                        "read -r _ _ _ _ pgrp session _ < /proc/$$/stat; echo $$ $pgrp $session; "
                                        "sh -c 'echo $$; exec sleep 300' & wait"},
                               .env = base_env(),
                               .new_session = true});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  // A new session also makes the child the leader of its own process group.
  EXPECT_TRUE(child->own_process_group());
  const std::string id = std::to_string(child->pid());
  // The shell prints its pid, group and session; all three equal the child's pid only when it
  // leads both.
  EXPECT_EQ(read_line(child->stdout_pipe()), id + " " + id + " " + id);
  // Our own session is not the child's.
  EXPECT_NE(::getsid(0), child->pid());
  // The grandchild prints its pid before exec'ing sleep, so it is running in the child's group
  // when read.
  pid_t grandchild = std::stoi(read_line(child->stdout_pipe()));
  auto status = child->terminate_then_kill(kLong);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  // Only a signal to the whole group reaches the grandchild, so its ending shows
  // terminate_then_kill signalled the group.
  EXPECT_TRUE(test_support::ends_within(grandchild, 10'000ms));
}

TEST(Spawn, ExitCodesAndSignalsAreTold) {
  auto exited = run({"/bin/sh", "-c", "echo oops >&2; exit 7"});
  EXPECT_EQ(exited.status.code, 7);
  EXPECT_FALSE(exited.status.success());
  EXPECT_EQ(exited.err, "oops\n");
  EXPECT_EQ(exited.status.describe(), "exit code 7");

  // The shell kills itself, so the status carries the signal and no exit code.
  auto killed = run({"/bin/sh", "-c", "kill -9 $$"});
  EXPECT_EQ(killed.status.signal, SIGKILL);
  EXPECT_FALSE(killed.status.exited());
  EXPECT_THAT(killed.status.describe(), HasSubstr("signal 9"));
}

// --- waiting and ending ------------------------------------------------------------------------

TEST(Wait, AWaitThatRunsOutSaysSoAndAKillFromAnotherThreadEndsIt) {
  // Both streams are discarded, so no unread pipe is involved.
  auto child = Process::spawn({.argv = {"sleep", "300"}, .env = base_env(), .out = Stdio::null, .err = Stdio::null});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  // A short wait on a child sleeping 300 seconds succeeds with an empty inner value, meaning still
  // running.
  auto early = child->wait_for(50ms);
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(early->has_value());

  // The kill comes from another thread while this one is blocked in wait_for, which must return
  // once the child dies.
  std::thread killer([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(child->kill(SIGKILL).has_value());
  });
  auto ended = child->wait_for(kLong);
  killer.join();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ((*ended)->signal, SIGKILL);
  // Once reaped, further kills and waits are harmless and answer the same status.
  EXPECT_TRUE(child->kill(SIGKILL).has_value());
  EXPECT_EQ(child->try_wait().value()->signal, SIGKILL);
}

TEST(Wait, TerminateThenKillEscalatesOnlyWhenTermIsIgnored) {
  auto polite = Process::spawn({.argv = {"sleep", "300"}, .env = base_env()});
  ASSERT_TRUE(polite.has_value());
  // sleep ends on SIGTERM, so no KILL is needed and the status shows SIGTERM.
  auto status = polite->terminate_then_kill(kLong);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(status->signal, SIGTERM);

  auto stubborn = Process::spawn(
      {.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, .env = base_env()});
  ASSERT_TRUE(stubborn.has_value());
  // Waiting for ready ensures the trap is set before TERM is sent.
  ASSERT_EQ(read_line(stubborn->stdout_pipe()), "ready");
  // The grace period is short and TERM is ignored, so the KILL follows and is what ends the child.
  status = stubborn->terminate_then_kill(300ms);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Wait, EndingAChildInItsOwnGroupEndsWhatItStarted) {
  // The grandchild ignores SIGTERM and outlives its parent, so only the KILL to the group,
  // sent after the leader has already been reaped, can end it.
  // It prints its pid only once the trap is set.
  auto child = Process::spawn({.argv = {"/bin/sh", "-c", "sh -c 'trap \"\" TERM; echo $$; exec sleep 300' & wait"},
                               .env = base_env(),
                               .own_process_group = true});
  ASSERT_TRUE(child.has_value());
  pid_t grandchild = std::stoi(read_line(child->stdout_pipe()));
  // The grandchild inherits the child's group, whose id is the child's pid.
  EXPECT_EQ(::getpgid(grandchild), child->pid());

  auto status = child->terminate_then_kill(kLong);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_TRUE(test_support::ends_within(grandchild, 10'000ms));
}

TEST(Wait, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto child = Process::spawn({.argv = {"sleep", "300"}, .env = base_env()});
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  int raw;
  // The Process was destroyed at the end of the scope; ECHILD shows the pid is no longer an
  // unreaped child of ours.
  EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// --- reading a pipe as it arrives ----------------------------------------------------------------

// Collects what a PipeReader hands on, for a test thread to look at while the child still runs.
struct Received {
  std::mutex mutex;
  std::condition_variable arrived;
  std::string bytes;
  // The callback runs on the reader's thread, so it appends under the mutex and wakes any waiter.
  PipeReader::OnBytes sink() {
    return [this](std::string_view chunk) {
      std::lock_guard lock(mutex);
      bytes.append(chunk);
      arrived.notify_all();
    };
  }
  // Waits up to kLong for needle to appear anywhere in what has arrived so far; false means it
  // timed out.
  bool wait_for(std::string_view needle) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, kLong, [&] { return bytes.find(needle) != std::string::npos; });
  }
};

TEST(PipeReader, HandsOnBytesWhileTheWriterStillRuns) {
  auto child = Process::spawn({.argv = {"/bin/sh", "-c", "echo first; read _; echo second"},
                               .env = base_env(), .in = Stdio::pipe, .own_process_group = true});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  Received got;
  // The stdout pipe is handed to the reader with std::move.
  auto reader = PipeReader::start(std::move(child->stdout_pipe()), got.sink());
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  ASSERT_TRUE(got.wait_for("first\n"));  // the child is now blocked on its input
  // The child is still blocked, so the pipe has not ended and a short wait for its end returns
  // false.
  EXPECT_FALSE(reader->wait_for_end(50ms));
  // Closing our write end gives the child end of file on its read, so it prints second and exits.
  child->stdin_pipe().reset();
  ASSERT_TRUE(reader->wait_for_end(kLong));
  const PipeReader::Outcome outcome = reader->join();
  EXPECT_EQ(got.bytes, "first\nsecond\n");
  // first\n is 6 bytes and second\n 7, 13 in all.
  EXPECT_EQ(outcome.bytes, 13u);
  EXPECT_FALSE(outcome.stopped);
  EXPECT_FALSE(outcome.read_error.has_value());
}

TEST(PipeReader, KeepsNothingItselfWhileAFloodPassesThrough) {
  // 67108864 bytes is 64 MiB.
  auto child = Process::spawn({.argv = {"head", "-c", "67108864", "/dev/zero"}, .env = base_env()});
  ASSERT_TRUE(child.has_value());
  std::uint64_t largest_chunk = 0;
  auto reader = PipeReader::start(std::move(child->stdout_pipe()), [&](std::string_view chunk) {
    largest_chunk = std::max<std::uint64_t>(largest_chunk, chunk.size());
  });
  ASSERT_TRUE(reader.has_value());
  const PipeReader::Outcome outcome = reader->join();
  EXPECT_EQ(outcome.bytes, 64u << 20);
  // No chunk passed on exceeds 64 KiB, so the reader hands data through in bounded pieces instead
  // of gathering it.
  EXPECT_LE(largest_chunk, 64u << 10);
  EXPECT_TRUE(child->wait_for(kLong).value().has_value());
}

TEST(PipeReader, StopEndsTheReadWhileAnotherProcessHoldsThePipeOpen) {
  // The child leaves a grandchild behind that keeps the write end: the end of the pipe never
  // comes on its own, yet stop() must.
  auto child = Process::spawn({.argv = {"/bin/sh", "-c", "sleep 300 & echo $!"}, .env = base_env()});
  ASSERT_TRUE(child.has_value());
  Received got;
  auto reader = PipeReader::start(std::move(child->stdout_pipe()), got.sink());
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(got.wait_for("\n"));
  // The child echoes only $!, so everything up to the newline is the sleeping grandchild's pid.
  const pid_t grandchild = std::stoi(got.bytes);
  // The child has exited; only the grandchild still holds the write end.
  ASSERT_TRUE(child->wait_for(kLong).value().has_value());
  // So the pipe has not ended on its own.
  EXPECT_FALSE(reader->wait_for_end(100ms));
  // stop ends the read anyway, and the outcome records that it was stopped.
  reader->stop();
  const PipeReader::Outcome outcome = reader->join();
  EXPECT_TRUE(outcome.stopped);
  ::kill(grandchild, SIGKILL);
}

TEST(PipeReader, AFailingCallbackIsToldAndTheWriterStillDrains) {
  // 1048576 bytes is 1 MiB.
  auto child = Process::spawn({.argv = {"head", "-c", "1048576", "/dev/zero"}, .env = base_env()});
  ASSERT_TRUE(child.has_value());
  int calls = 0;
  auto reader = PipeReader::start(std::move(child->stdout_pipe()), [&](std::string_view) {
    ++calls;
    throw std::runtime_error("full");
  });
  ASSERT_TRUE(reader.has_value());
  const PipeReader::Outcome outcome = reader->join();
  EXPECT_TRUE(outcome.callback_failed);
  // After the first throw the callback is not called again.
  EXPECT_EQ(calls, 1);
  // Every byte is still read from the pipe, so head never blocks on a full pipe and exits
  // successfully.
  EXPECT_EQ(outcome.bytes, 1u << 20);
  EXPECT_TRUE(child->wait_for(kLong).value()->success());
}

// --- run_capture -------------------------------------------------------------------------------

TEST(RunCapture, LargeInputAndOutputFlowBothWaysWithoutStalling) {
  // Far beyond a pipe's buffer in both directions, so writing all before reading would hang.
  std::string input;
  // Numbers one per line until the input passes 3 MiB.
  for (int i = 0; input.size() < (3u << 20); ++i) input += std::to_string(i) + '\n';
  auto echoed = run({"cat"}, input);
  EXPECT_EQ(echoed.out.size(), input.size());
  // Compared with == so a mismatch does not print megabytes of text.
  EXPECT_TRUE(echoed.out == input);

  // Each stream gets more than a pipe buffer, so stderr and stdout must be drained together or the
  // child would block.
  auto both = run({"/bin/sh", "-c", "head -c 500000 /dev/zero >&2; head -c 700000 /dev/zero"});
  EXPECT_EQ(both.err.size(), 500000u);
  EXPECT_EQ(both.out.size(), 700000u);
}

TEST(RunCapture, AChildThatIgnoresItsInputDoesNotBreakTheCaller) {
  // true exits without reading 4 MiB of input, so writing it fails; the caller must neither die
  // nor be left with a pending SIGPIPE.
  auto got = run({"/bin/true"}, std::string(4 << 20, 'x'));
  EXPECT_TRUE(got.status.success());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(RunCapture, OutputIsBoundedPerStream) {
  struct Case {
    std::string script;
    std::size_t max;
    bool ok;
  };
  // A limit equal to the size passes; one byte over fails on either stream; an endless stream
  // fails at its 1 MiB limit rather than running to the timeout.
  for (const Case& c : std::vector<Case>{{"head -c 1000 /dev/zero", 1000, true},
                                         {"head -c 1001 /dev/zero", 1000, false},
                                         {"head -c 1001 /dev/zero >&2", 1000, false},
                                         {"cat /dev/zero", 1 << 20, false}}) {
    auto got = run_capture({.argv = {"/bin/sh", "-c", c.script}, .env = base_env(), .timeout = kLong,
                            .max_output_bytes = c.max});
    EXPECT_EQ(got.has_value(), c.ok) << c.script;
    // The error is looked at only when failure was expected and happened; the check above already
    // reports any other mismatch.
    if (!c.ok && !got) {
      EXPECT_EQ(got.error().code, EFBIG) << c.script;
      EXPECT_THAT(got.error().text(), HasSubstr("larger than the limit"));
    }
  }
}

TEST_F(TempDir, ATimeoutKillsTheChildAndEverythingInItsGroup) {
  std::string pidfile = (dir_ / "pid").string();
  auto started = std::chrono::steady_clock::now();
  // sh gets sh as $0 and the pidfile as $1; the background sleep's pid is written there before the
  // foreground sleep, so the test can find the grandchild after the timeout.
  auto got = run_capture({.argv = {"/bin/sh", "-c", "sleep 300 & echo $! > \"$1\"; sleep 300", "sh", pidfile},
                          .env = base_env(),
                          .timeout = 3000ms});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, ETIMEDOUT);
  EXPECT_THAT(got.error().text(), HasSubstr("timed out after 3000 ms"));
  // The call returns well before kLong, so the 3000 ms timeout is what ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kLong);

  pid_t grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(test_support::ends_within(grandchild, 10'000ms));
}

}  // namespace
}  // namespace vandrels::base
