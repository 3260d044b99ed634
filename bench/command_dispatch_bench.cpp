// In-process command calls through the dispatcher against the floor of the same work without
// dispatch (parse the payload, build and write the answer):
//   sequential: 10,000 calls of auth_session_boundary, one after another
//   concurrent: 100 calls in flight at once
// Prints RESULT lines with the median of several runs and the ratio.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "bench_support.hpp"
#include "ipc/session/session.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace b = vandrels::base;
namespace ipc = vandrels::desktop::ipc;
namespace wv = vandrels::webview;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Sorts a copy and returns the element at size/2, so an even count gives the upper of the two
// middle values; for the seven runs used here that is the fourth smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Waits for a number of answers.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  int left;
  explicit Latch(int n) : left(n) {}
  void done() {
    std::lock_guard lock(m);
    if (--left == 0) cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return left == 0; });
  }
};

// Every run adds its answer sizes here, and main turns it into the exit status, so the measured
// work has a visible effect.
std::size_t sink = 0;

// The same work a call needs without the dispatcher: parse the empty payload and serialise the
// boundary answer.
double floor_run(int calls) {
  auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) {
    auto payload = b::parse_json("{}");
    std::string answer = b::to_json_text(ipc::auth_session_boundary());
    sink += answer.size() + (payload ? 1 : 0);
  }
  return seconds_since(t0);
}

// Sends `calls` invocations in batches of `in_flight` and waits for every answer of a batch before
// starting the next; with in_flight 1 the calls run one after another, while 100 calls with 100 in
// flight make one batch of 100.
double dispatch_run(const ipc::Dispatcher& d, int calls, int in_flight) {
  auto t0 = Clock::now();
  int sent = 0;
  while (sent < calls) {
    int batch = std::min(in_flight, calls - sent);
    // The responders hold this stack latch by reference, so latch.wait() must finish before the
    // loop body ends and destroys it.
    Latch latch(batch);
    for (int i = 0; i < batch; ++i) {
      auto payload = b::parse_json("{}");
      wv::Invocation call{"auth_session_boundary", wv::Payload{std::move(*payload)},
                          wv::Responder([&](bool, b::Json v) {
                            sink += b::to_text(v).size();
                            latch.done();
                          }),
                          {}};
      d.dispatch(std::move(call));
    }
    latch.wait();
    sent += batch;
  }
  return seconds_since(t0);
}

// The ratio is printed as 0 when the reference median is 0.
void report(const char* name, std::vector<double> ours, std::vector<double> ref) {
  double o = median(std::move(ours)), r = median(std::move(ref));
  std::printf("RESULT %s ours_s=%.6f reference_s=%.6f ratio=%.2f\n", name, o, r, r > 0 ? o / r : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv, "In-process command calls through the dispatcher against the same work without dispatch.");
  const std::filesystem::path root = bench::make_temp_root("vandrels-dispatch-bench");
  auto runtime = ipc::AppRuntime::initialize(root);
  if (!runtime) {
    std::fprintf(stderr, "%s\n", ipc::startup_failure_text(runtime.error()).c_str());
    return 1;
  }
  auto app = wv::App::create();
  app->manage(*runtime);
  b::TaskPool pool("commands", 4);
  ipc::Dispatcher dispatcher(ipc::ipc_builder(), app, pool);

  const int runs = 7;
  std::vector<double> seq_ours, seq_ref, con_ours, con_ref;
  // Each run times both references and both dispatch modes in turn, so each side sees much the
  // same machine state.
  for (int r = 0; r < runs; ++r) {
    seq_ref.push_back(floor_run(10000));
    seq_ours.push_back(dispatch_run(dispatcher, 10000, 1));
    con_ref.push_back(floor_run(100));
    con_ours.push_back(dispatch_run(dispatcher, 100, 100));
  }
  report("dispatch_sequential_10000", seq_ours, seq_ref);
  report("dispatch_concurrent_100", con_ours, con_ref);
  bench::remove_all_of(root);
  // Exits 1 only if no answer was ever counted.
  return sink == 0;
}
