/*
 * Runs the fake agent through StdClaudeProcessRunner and checks what reaches the sink and the
 * ClaudeProcessOutput. It covers both pipes, exit status, repeated waits, interrupts that reach
 * child processes, leftover and escaped children, non-UTF-8 bytes, memory under a flood of output,
 * and spawn failures. start launches a named scenario in a temporary folder, and wait_for collects
 * its result. The fake agent writes its arguments and pid files into that folder for the tests to
 * read back.
 */
#include "vandrels/adapters/process_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.hpp"
#include "vandrels/adapters/stream_parser.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/process.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::adapters {
namespace {

namespace c = vandrels::contracts;
namespace e = claude_runtime_error;
using test_support::ends_within;
using test_support::read_file;
using test_support::TempDir;
using testing::CollectingSink;
using testing::fake_claude;
using testing::kLong;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Keeps the sink and the handle together. The handle stays null when spawn fails.
struct Started {
  std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
  std::shared_ptr<ClaudeProcessHandle> handle;
};

// The fake agent acting out `scenario` in `dir`.
Started start(const TempDir& dir, const std::string& scenario, ClaudeProcessLimits limits = {}) {
  Started started;
  StdClaudeProcessRunner runner(limits);
  auto handle = runner.spawn(ClaudeLaunch{fake_claude().string(), {"-p", "--", scenario}, dir.path().string()}, started.sink);
  // diagnostic is only built on failure, since error() is only valid then.
  EXPECT_TRUE(handle.has_value()) << (handle ? "" : diagnostic(handle.error()));
  if (handle) started.handle = std::move(*handle);
  return started;
}

ClaudeProcessOutput wait_for(const Started& started) {
  auto output = started.handle->wait();
  EXPECT_TRUE(output.has_value()) << (output ? "" : diagnostic(output.error()));
  // A failed wait yields a default output, so later checks fail on values instead of stopping the
  // test.
  return output.value_or(ClaudeProcessOutput{});
}

// Reads a pid the fake agent wrote. A missing or unreadable file leaves 0, which callers reject
// with ASSERT_GT.
pid_t pid_in(const TempDir& dir, const std::string& file) {
  pid_t pid = 0;
  std::ifstream(dir / file) >> pid;
  return pid;
}

TEST(StdRunner, ReadsBothPipesInTheLaunchsDirectory) {
  TempDir dir;
  const Started started = start(dir, "both-pipes");
  const ClaudeProcessOutput output = wait_for(started);
  EXPECT_TRUE(output.success);
  EXPECT_EQ(started.sink->bytes(), "to stdout\n");
  EXPECT_EQ(output.stderr_text, "to stderr\n");
  // The counts cover every byte read: nine characters plus the newline on each pipe.
  EXPECT_EQ(output.stdout_bytes, 10u);
  EXPECT_EQ(output.stderr_bytes, 10u);
  // The fake agent records each argument on its own line in its working directory, which shows the
  // launch's directory was used.
  EXPECT_EQ(read_file(dir / "claude-args"), "-p\n--\nboth-pipes\n");
}

TEST(StdRunner, AFailedExitStillHandsOverItsOutput) {
  TempDir dir;
  const Started started = start(dir, "exit-3");
  const ClaudeProcessOutput output = wait_for(started);
  EXPECT_FALSE(output.success);
  EXPECT_EQ(started.sink->bytes(), "partial output\n");
  EXPECT_EQ(output.stderr_text, "something broke\n");
}

// A second wait reports a failed, empty result instead of repeating the first, and hands nothing
// more to the sink.
TEST(StdRunner, ASecondWaitAnswersNothingNew) {
  TempDir dir;
  const Started started = start(dir, "exit-3");
  (void)wait_for(started);
  const ClaudeProcessOutput again = wait_for(started);
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.stderr_text, "");
  EXPECT_EQ(again.stdout_bytes, 0u);
  EXPECT_EQ(started.sink->bytes(), "partial output\n");
}

TEST(StdRunner, InterruptEndsTheAgentAndTheToolsItStarted) {
  TempDir dir;
  const Started started = start(dir, "wait-with-grandchild");
  // Waiting for "ready" makes sure the grandchild's pid file exists before it is read.
  ASSERT_TRUE(started.sink->wait_for("ready\n"));
  const pid_t tool = pid_in(dir, "grandchild.pid");
  ASSERT_GT(tool, 0);
  ASSERT_TRUE(started.handle->interrupt().has_value());
  const auto before = std::chrono::steady_clock::now();
  const ClaudeProcessOutput output = wait_for(started);
  // The interrupt must end the wait promptly, not leave it to a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_FALSE(output.success);
  EXPECT_EQ(started.sink->bytes(), "ready\n");  // what it printed before stays
  // The grandchild must end too, which shows the interrupt reached the tools the agent started.
  EXPECT_TRUE(ends_within(tool, 10'000ms));
  EXPECT_TRUE(started.handle->interrupt().has_value());  // again, once all is gone: harmless
}

TEST(StdRunner, AnAgentThatEndsTakesItsLeftoverToolsWithIt) {
  TempDir dir;
  const Started started = start(dir, "leave-grandchild");
  const ClaudeProcessOutput output = wait_for(started);  // would wait for the tool were it left to run
  EXPECT_TRUE(output.success);
  EXPECT_EQ(started.sink->bytes(), "done\n");
  EXPECT_TRUE(ends_within(pid_in(dir, "grandchild.pid"), 10'000ms));
}

// A process that left the group can hold the pipes open after the agent exits. pipe_close_grace,
// here 200 ms, bounds how long the wait holds on for them.
TEST(StdRunner, AProcessOutsideTheGroupCannotKeepTheWaitOpen) {
  TempDir dir;
  ClaudeProcessLimits limits;
  limits.pipe_close_grace = 200ms;
  const Started started = start(dir, "escape-group", limits);
  const ClaudeProcessOutput output = wait_for(started);
  EXPECT_TRUE(output.success);
  EXPECT_EQ(started.sink->bytes(), "done\n");
  const pid_t escaped = pid_in(dir, "escaped.pid");
  ASSERT_GT(escaped, 0);
  EXPECT_FALSE(ends_within(escaped, 0ms));  // it did get away, and is ended by the test
}

TEST(StdRunner, OutputThatIsNotUtf8PassesRawToTheSinkAndReplacedInStderr) {
  TempDir dir;
  const Started started = start(dir, "non-utf8");
  const ClaudeProcessOutput output = wait_for(started);
  EXPECT_THAT(started.sink->bytes(), ::testing::StartsWith("bad \xFF\xFE bytes\n"));
  EXPECT_EQ(output.stderr_text, "bad \xEF\xBF\xBD stderr\n");
}

// Feeds the parser as the runner hands the output over, as the controller does.
class ParserSink final : public ClaudeOutputSink {
 public:
  // push's result is dropped; the outcome is read once from finish afterwards.
  void consume(std::string_view bytes) override { (void)parser.push(bytes); }
  ClaudeStreamParser parser{c::RunId("claude-run-1")};
};

// Returns the peak resident size in KiB from the VmHWM line of /proc/self/status, or 0 when no
// such line is found. std::stol skips the spaces after the colon and stops at the unit.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

TEST(StdRunner, AFloodOfOutputStaysWithinTheBounds) {
  TempDir dir;
  const long peak_before = peak_rss_kib();
  auto sink = std::make_shared<ParserSink>();
  StdClaudeProcessRunner runner;
  auto handle = runner.spawn(ClaudeLaunch{fake_claude().string(), {"--", "flood"}, dir.path().string()}, sink);
  ASSERT_TRUE(handle.has_value());
  auto output = (*handle)->wait();
  ASSERT_TRUE(output.has_value());
  // 200 MB went through: 50 MB of standard error, of which the first 64 KiB are kept, and one
  // line of 150 MB on stdout, which is passed over; the result after it is read.
  EXPECT_EQ(output->stderr_bytes, 50'000'000u);
  // 64u << 10 is 65 536, the 64 KiB of standard error that is kept.
  EXPECT_EQ(output->stderr_text, std::string(64u << 10, 'e'));
  EXPECT_GT(output->stdout_bytes, 150'000'000u);
  auto run = sink->parser.finish();
  ASSERT_TRUE(run.has_value()) << diagnostic(run.error());
  EXPECT_EQ(run->state, c::HarnessRunState::Completed);
  // 16777216 is the parser's 16 MiB line limit. The overlong line is skipped with this one
  // diagnostic, and the run still completes.
  EXPECT_EQ(run->diagnostics,
            std::vector<std::string>{"line 1: skipped a line of 150000000 bytes, longer than the limit of 16777216 bytes"});
  // The one line is held up to its limit of 16 MiB at most; nothing like the 200 MB stays.
  EXPECT_LT(peak_rss_kib() - peak_before, 120 * 1024);
}

TEST(StdRunner, AProgramThatCannotStartMakesNoHandle) {
  TempDir dir;
  StdClaudeProcessRunner runner;
  auto sink = std::make_shared<CollectingSink>();
  // A program that cannot be found is refused at spawn as SpawnFailed, with the cause in its text.
  auto missing = runner.spawn(ClaudeLaunch{"no-such-claude-program", {}, dir.path().string()}, sink);
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(std::holds_alternative<e::SpawnFailed>(missing.error()));
  EXPECT_THAT(std::get<e::SpawnFailed>(missing.error()).value, HasSubstr("not found"));

  // So is a working directory that does not exist.
  auto no_dir = runner.spawn(ClaudeLaunch{fake_claude().string(), {}, (dir / "missing").string()}, sink);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_TRUE(std::holds_alternative<e::SpawnFailed>(no_dir.error()));
}

}  // namespace
}  // namespace vandrels::adapters
