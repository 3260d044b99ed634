// The agent's stream parser on generated Claude Code stream-json output, side by side with
//   jq -c . >/dev/null
// on the same file: both read it from standard input in a process of their own, so the peak
// resident memory of each is its own. Sizes 1 MB, 100 MB and 1 GB; the parser's kept events are
// capped, so its memory must stop growing once the cap is reached while jq's stays flat too
// (it streams line by line). Then the offline replay's cancel latency: how soon after a cancel
// the replayed run's session is free again.
//
// The input lives in an unnamed file: it is created in a fresh temporary folder and unlinked,
// with the folder, at once, so no interruption (Ctrl-C, kill -9) can leave it behind.
//
// Sizes from the environment: VANDRELS_BENCH_STREAM_MAX_MB (1024) leaves out larger sizes,
// VANDRELS_BENCH_REPS (3), VANDRELS_BENCH_DIR (the temporary folder).
// Prints: RESULT stream_<size> ours_s=<median> reference_s=<median> ratio=<ours/reference>
//         MEMORY stream_<size> ours_peak_mb=... reference_peak_mb=... kept_events=...
//         RESULT offline_cancel ours_ms=<median> reference_ms=<median> ratio=...

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <type_traits>
#include <variant>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/adapters/replay_runner.hpp"
#include "vandrels/adapters/session_controller.hpp"
#include "vandrels/adapters/stream_parser.hpp"

namespace a = vandrels::adapters;
namespace fs = std::filesystem;
namespace c = vandrels::contracts;
using Clock = std::chrono::steady_clock;

namespace {

// The value of an adapter or controller result, or the end of the run with its error.
template <class R>
auto need(R result, const char* what) {
  if (!result) bench::die(std::string(what) + ": " + vandrels::base::debug_string(result.error()));
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// One turn of a working agent: a remark, a tool call and the tool's result (which makes no
// event), about 1.6 KB; some result texts carry escapes and umlauts.
void append_turn(std::string& out, std::uint64_t i) {
  out += fmt::format(
      R"({{"type":"assistant","message":{{"id":"msg_{:08}","type":"message","role":"assistant","model":"claude-fable-5","content":[{{"type":"text","text":"Reading pleading {} to check its citations against the file."}}],"stop_reason":null,"usage":{{"input_tokens":{},"output_tokens":{}}}}},"session_id":"sess-bench"}})"
      "\n",
      i, i, 1000 + i % 977, 20 + i % 13);
  out += fmt::format(
      R"({{"type":"assistant","message":{{"id":"msg_{:08}b","type":"message","role":"assistant","model":"claude-fable-5","content":[{{"type":"tool_use","id":"toolu_{:08}","name":"Read","input":{{"file_path":"/workspace/akten/{}/schriftsatz.md","limit":200}}}}],"stop_reason":"tool_use"}},"session_id":"sess-bench"}})"
      "\n",
      i, i, i % 5000);
  std::string body;
  while (body.size() < 900) body += "Gr\\u00fc\\u00dfe aus der Akte, \\\"Klage\\\" vom 3. M\u00e4rz,\\n\\tAnspruch nach \u00a7 280 BGB; ";
  out += fmt::format(
      R"({{"type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_{:08}","type":"tool_result","content":"{}"}}]}},"session_id":"sess-bench"}})"
      "\n",
      i, body);
}

// An unnamed file of about `mb` megabytes of stream-json ending in a result message.
int make_stream(std::uint64_t mb) {
  const fs::path dir = bench::make_temp_root("vandrels-claude-stream-bench");
  const fs::path path = dir / "stream.jsonl";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) bench::die("create " + path.string());
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
  bench::forget_temp_root(dir);
  const std::uint64_t target = mb * 1'000'000;
  std::string buffer;
  std::uint64_t written = 0, turn = 0;
  auto flush = [&] {
    std::size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
      if (n <= 0) bench::die("write the stream");
      done += static_cast<std::size_t>(n);
    }
    written += buffer.size();
    buffer.clear();
  };
  buffer += R"({"type":"system","subtype":"init","session_id":"sess-bench","model":"claude-fable-5","tools":["Read","Edit","Bash"],"cwd":"/workspace","permissionMode":"acceptEdits"})"
            "\n";
  while (written + buffer.size() < target) {
    append_turn(buffer, turn++);
    if (buffer.size() >= (1u << 20)) flush();
  }
  buffer += R"({"type":"result","subtype":"success","is_error":false,"result":"Checked every citation.","num_turns":)" +
            std::to_string(turn) + R"(,"duration_ms":4200,"total_cost_usd":0.01234})" "\n";
  flush();
  return fd;
}

// The child side: parse standard input as the runner hands a pipe's chunks over, then say what
// was kept.
int parse_stdin() {
  a::ClaudeStreamParser parser(c::RunId("claude-run-1"));
  std::vector<char> chunk(64 << 10);
  ssize_t n;
  while ((n = ::read(0, chunk.data(), chunk.size())) > 0) (void)parser.push(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  auto run = parser.finish();
  if (!run) {
    std::fprintf(stderr, "parse failed: %s\n", a::diagnostic(run.error()).c_str());
    return 1;
  }
  std::uint64_t text = 0;
  for (const auto& event : run->events)
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, c::harness_run_event_kind::ToolCall>) text += kind.name.size() + kind.detail.size();
          else if constexpr (!std::is_same_v<K, c::harness_run_event_kind::Completed>) text += kind.value.size();
        },
        static_cast<const c::HarnessRunEventKind::variant&>(event.kind));
  std::printf("%zu %.1f %d\n", run->events.size(), static_cast<double>(text) / 1e6, static_cast<int>(run->state));
  return run->state == c::HarnessRunState::Completed ? 0 : 1;
}

struct StreamMemory {
  double ours_peak_mb = 0;
  unsigned long long kept_events = 0;
};

StreamMemory bench_stream(std::uint64_t mb, std::uint64_t reps) {
  const int fd = make_stream(mb);
  const fs::path input = "/proc/self/fd/" + std::to_string(fd);
  std::vector<double> ours, reference;
  double ours_peak = 0, reference_peak = 0;
  std::string kept;
  for (std::uint64_t i = 0; i < reps; ++i) {
    const bench::ChildRun mine = bench::run_measured({"/proc/self/exe", "--parse-stdin"}, input, true);
    const bench::ChildRun jq = bench::run_measured({"jq", "-c", "."}, input, false);
    ours.push_back(mine.seconds);
    reference.push_back(jq.seconds);
    ours_peak = std::max(ours_peak, mine.peak_rss_mb);
    reference_peak = std::max(reference_peak, jq.peak_rss_mb);
    kept = mine.out;
  }
  ::close(fd);
  const std::string name = "stream_" + (mb >= 1000 ? std::to_string(mb / 1000) + "gb" : std::to_string(mb) + "mb");
  bench::report(name, ours, reference, 1.5);
  unsigned long long events = 0;
  double text_mb = 0;
  std::sscanf(kept.c_str(), "%llu %lf", &events, &text_mb);
  std::printf("MEMORY %s ours_peak_mb=%.1f reference_peak_mb=%.1f kept_events=%llu kept_event_text_mb=%.1f\n", name.c_str(),
              ours_peak, reference_peak, events, text_mb);
  std::fflush(stdout);
  return {ours_peak, events};
}

// A discarding sink: the reference run only needs the process to end.
class Discard final : public a::ClaudeOutputSink {
 public:
  void consume(std::string_view) override {}
};

// How long after a cancel the replayed run's session is free again; the reference is the same
// wait for a real process killed through the standard runner.
void bench_cancel(std::uint64_t reps) {
  a::ClaudeCodeSessionController controller(a::offline_claude_profile(), a::DelayedReplayClaudeProcessRunner::offline());
  c::SessionSpec session;
  session.workspace_id = c::WorkspaceId("bench");
  session.isolation.runtime_cwd = "/tmp";
  const c::ThreadId thread = need(controller.create_session(session), "create session");
  c::StartRunSpec spec{c::HarnessRunRequest{c::AdapterId("claude-code"), "", c::WorkspaceId("bench"), c::ThreadId("chat"),
                                            "Summarise", "managed-workspace", std::nullopt, std::nullopt,
                                            c::RetentionClass::LocalOnly},
                       c::ConsentVerdict{c::WorkspaceId("bench"), "bench", c::ThreadId("chat"), c::RunId("pending"),
                                         std::nullopt, std::nullopt, c::protocol_consent_target::ConversationOnly{},
                                         c::ProtocolActionKind::ToolCall},
                       need(c::ValidatedSessionSpec::validate(session), "session spec"),
                       std::nullopt, std::nullopt, std::nullopt, 1, 1, c::RetentionClass::LocalOnly};
  std::vector<double> ours, reference;
  for (std::uint64_t i = 0; i < std::max<std::uint64_t>(reps * 10, 40); ++i) {
    const c::RunId run = need(controller.start_run(thread, spec), "start run");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto cancelled = Clock::now();
    need(controller.cancel_run(run), "cancel");
    while (need(controller.session_status(thread), "status").state != 1) std::this_thread::yield();
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - cancelled).count());

    a::StdClaudeProcessRunner runner;
    auto handle = need(runner.spawn(a::ClaudeLaunch{"sleep", {"60"}, "/"}, std::make_shared<Discard>()), "spawn");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto killed = Clock::now();
    need(handle->interrupt(), "interrupt");
    need(handle->wait(), "wait");
    reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - killed).count());
  }
  const double median_ms = bench::median(ours);
  std::sort(ours.begin(), ours.end());
  const double p95_ms = ours[(ours.size() * 95) / 100];
  std::printf("RESULT offline_cancel ours_ms=%.3f reference_ms=%.3f ratio=%.3f\n", median_ms, bench::median(reference),
              median_ms / bench::median(reference));
  // A single cancel can meet a busy scheduler; the goal is judged on the 95th percentile.
  std::printf("  goal 95%% of cancels seen within 10 ms (p95 %.3f ms, slowest %.3f ms of %zu): %s\n", p95_ms, ours.back(),
              ours.size(), p95_ms <= 10 ? "met" : "MISSED");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--parse-stdin") return parse_stdin();
  bench::start(argc, argv, "Parsing stream-json of 1 MB to 1 GB against jq -c . on the same file.");
  const std::uint64_t max_mb = bench::env_number("VANDRELS_BENCH_STREAM_MAX_MB", 1024);
  const std::uint64_t reps = bench::env_number("VANDRELS_BENCH_REPS", 3);
  std::vector<StreamMemory> memory;
  for (std::uint64_t mb : {1, 100, 1000})
    if (mb <= max_mb) memory.push_back(bench_stream(mb, reps));
  // Past the events' cap, more stream is no more memory: the largest size against the one before.
  if (memory.size() >= 2) {
    const StreamMemory& last = memory.back();
    const StreamMemory& before = memory[memory.size() - 2];
    const char* verdict = last.kept_events != before.kept_events       ? "not judged (the kept events differ)"
                          : last.ours_peak_mb <= before.ours_peak_mb + 4 ? "met"
                                                                         : "MISSED";
    std::printf("  goal peak memory flat once the kept events are capped (%.1f MB, then %.1f MB): %s\n", before.ours_peak_mb,
                last.ours_peak_mb, verdict);
  }
  bench_cancel(reps);
  return 0;
}
