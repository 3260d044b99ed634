// Applying a one-line Review packet patch against committing the same change with git:
//   apply_<n>  review_packet_apply of a one-file patch in a copy-in workspace of n text files
//              (load, base checks, the checkpoints before and after, the managed writeback and
//              the row updates)  vs  `git commit -a` of the same edit in a repository of the
//              same tree.
// for n = 1,000, 10,000 and 100,000 files of about 1 KB. Goal: at most 1.5x.
//
//   VANDRELS_BENCH_REPS (5)  VANDRELS_BENCH_DIR (the temporary folder)
//   VANDRELS_BENCH_APPLY_FILES (0): one tree size instead of all three
// Each case prints: RESULT <case> ours_s=<median> reference_s=<median> ratio=<ours/reference>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace fs = std::filesystem;
namespace ipc = vandrels::desktop::ipc;

namespace {

// Size of each generated text file on both sides.
constexpr std::uint64_t kBytesPerFile = 1000;

std::string read_all(const fs::path& path) { return bench::must(vandrels::base::read_file(path, 1 << 20), "read"); }

// Prepends one line to the current text, so "abc" becomes "edit 0\nabc"; both sides always pass 0,
// yet each rep still changes the file, because it prepends to whatever the last rep left.
std::string edited(const std::string& text, std::uint64_t rep) { return "edit " + std::to_string(rep) + "\n" + text; }

// Writes an approved packet straight into review_packets, so apply has something to take without
// running the flow that normally makes one. The before hash comes from the managed copy as it
// stands now, and the base checkpoint from the record passed in.
void stage_packet(ipc::AppRuntime& runtime, const std::string& id, const ipc::WorkspaceRecord& ws, const std::string& rel) {
  const std::string old_text = read_all(ws.managed_path / rel);
  ipc::PersistedFilePatch patch;
  patch.path = rel;
  patch.before_hash = ipc::review_file_hash(old_text);
  patch.new_text = edited(old_text, 0);
  ipc::PersistedReviewPacketPayload payload;
  payload.base_checkpoint_id = ws.current_checkpoint_id;
  payload.proposal = ipc::PersistedPatchSetProposal{{patch}, {}};
  // One change group naming the single edited path, and one passed check.
  payload.grouped_changes = {ipc::PersistedChangeGroup{"g1", "One line", "Adds one line", 1, {rel}}};
  payload.checks = {ipc::PersistedCheckResult{"build", "passed", ""}};
  const std::string json = ipc::write_review_packet_payload(payload);
  // Runs on a pooled connection; each bind returns its own error at once, so a failed step never
  // reaches run().
  auto done = runtime.pool().run([&](vandrels::store::Connection& c) -> vandrels::store::StoreResult<void> {
    auto st = c.prepare(
        "INSERT INTO review_packets (review_packet_id, workspace_id, thread_id, base_checkpoint_id, source_kind, status, "
        "created_at, updated_at, schema_version, payload_json) VALUES (?1, ?2, NULL, NULL, 'agent_run', 'approved', "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 4, ?3)");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_text(1, id); !b) return b;
    if (auto b = st->bind_text(2, ws.workspace_id); !b) return b;
    if (auto b = st->bind_text(3, json); !b) return b;
    return st->run();
  });
  if (!done) bench::die("stage packet: " + done.error().message);
}

// Makes the same tree twice from the same seed, once as the source that is copied into the
// workspace and once as the git repository, so both sides start from identical content.
void run_case(const fs::path& root, std::uint64_t files, std::uint64_t reps) {
  const std::string name = "apply_" + std::to_string(files);
  const fs::path source = root / (name + "-source");
  bench::make_tree(source, files, kBytesPerFile, bench::kTreeSeed, bench::Content::Text);
  // The file halfway through the tree, such as index 500 of 1000; its relative path is used in
  // both the workspace and the repository.
  const std::string rel = fs::relative(bench::tree_file(source, files / 2, bench::Content::Text), source).string();

  auto runtime = ipc::AppRuntime::initialize(root / (name + "-store"));
  if (!runtime) bench::die("runtime: " + ipc::debug_form(runtime.error()));
  // CopyIn copies the source into the store, and stage_packet reads that copy through
  // managed_path.
  auto created = ipc::create_workspace_with_source_mode(**runtime, "bench", "Bench", source, ipc::WorkspaceSourceModeDto::CopyIn);
  if (!created) bench::die("workspace: " + ipc::debug_form(created.error()));

  const fs::path repo = root / (name + "-git");
  bench::make_tree(repo, files, kBytesPerFile, bench::kTreeSeed, bench::Content::Text);
  const auto env = bench::git_env(root).entries();
  // The user settings let commit run without any user configuration, and signing is off so it is
  // not part of the timed commit.
  const std::vector<std::string> git = {"git", "-C", repo.string(), "-c", "user.name=Bench", "-c", "user.email=b@example.invalid",
                                        "-c", "commit.gpgsign=false"};
  auto git_cmd = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  // The whole tree is committed once before any timing, so the timed `commit -a` records only the
  // one edited file.
  bench::run(git_cmd({"init", "-q"}), env);
  bench::run(git_cmd({"add", "-A"}), env);
  bench::run(git_cmd({"commit", "-q", "-m", "tree"}), env);

  std::vector<double> ours, reference;
  for (std::uint64_t rep = 0; rep < reps; ++rep) {
    // Fetched again on each rep, because the previous apply moved the current checkpoint and
    // changed the file; the new packet must carry the base and before hash of that new state.
    auto found = ipc::get_workspace(**runtime, "bench");
    if (!found) bench::die("workspace: " + ipc::debug_form(found.error()));
    const ipc::WorkspaceRecord& ws = *found;
    const std::string id = "packet-" + std::to_string(rep);
    stage_packet(**runtime, id, ws, rel);
    // Staging stays outside the timer; only review_packet_apply is measured.
    ours.push_back(bench::seconds([&] {
      auto applied = ipc::review_packet_apply(**runtime, ipc::ReviewPacketApplyReq{id, {}});
      if (!applied) bench::die("apply: " + ipc::debug_form(applied.error()));
    }));

    // The edit is written before the timer starts, so the reference times only the commit.
    bench::write_bytes(repo / rel, edited(read_all(repo / rel), 0));
    reference.push_back(bench::seconds([&] { bench::run(git_cmd({"commit", "-q", "-a", "-m", "edit"}), env); }));
  }
  bench::report(name, ours, reference, 1.5);
}

}  // namespace

// Setting VANDRELS_BENCH_APPLY_FILES to 1000, 10000 or 100000 runs that size alone; 0 runs all
// three in turn.
int main(int argc, char** argv) {
  bench::start(argc, argv, "Applying a one-line Review packet patch against git commit -a of the same change.");
  const std::uint64_t reps = bench::env_number("VANDRELS_BENCH_REPS", 5);
  const fs::path root = bench::make_temp_root("vandrels-review-apply-bench");
  const std::uint64_t only = bench::env_number("VANDRELS_BENCH_APPLY_FILES", 0);
  for (std::uint64_t files : {1000ULL, 10000ULL, 100000ULL})
    if (only == 0 || only == files) run_case(root, files, reps);
  bench::remove_all_of(root);
  return 0;
}
