// The tabular grid commands through the command-line driver. Grids live in memory only, so the
// calls that build on each other go to one process through --session, one call per line.
//
// The driver's path comes from VANDRELS_IPC (set by the build's test registration).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vandrels/base/hash.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;

// Same id rule as the unit tests: prefix plus the workspace's short stable key.
std::string grid_of(const std::string& workspace_id) { return "grid-license-portfolio-" + base::short_stable_key(workspace_id); }

// Runs the vandrels-ipc driver as a child process against a temporary store and parses each line
// of its output as one JSON answer.
class TabularIpcIntegration : public ::testing::Test {
 protected:
  // Runs the driver with the arguments and standard input; answers its exit code and its lines.
  std::pair<int, std::vector<base::Json>> drive(std::vector<std::string> args, std::string input = "") {
    // Without the variable the test fails and returns -1 with no answers, so size assertions stop
    // the test early.
    const char* driver = std::getenv("VANDRELS_IPC");
    if (!driver) {
      ADD_FAILURE() << "VANDRELS_IPC must name the vandrels-ipc executable";
      return {-1, {}};
    }
    base::CaptureOptions options;
    // Every run points --store at this test's temporary folder; the test's own arguments follow.
    options.argv = {driver, "--store", (temp_.path() / "store").string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // The child gets the current environment, so the driver sees the same variables as the test.
    options.env = base::Env::current().entries();
    options.stdin_bytes = std::move(input);
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    if (!run) {
      ADD_FAILURE() << run.error().message;
      return {-1, {}};
    }
    // One answer per output line; a line that is not JSON fails the test and is stored as an empty
    // Json, so later indices still line up with the calls.
    std::vector<base::Json> answers;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) {
      auto json = base::parse_json(line);
      EXPECT_TRUE(json) << line;
      answers.push_back(json.value_or(base::Json()));
    }
    // The exit code is returned with the answers so tests can tell a session ending well from a
    // refused single call.
    return {run->status.code, std::move(answers)};
  }

  static std::string text(const base::Json& json) { return base::to_text(json); }
  // The member at the key path, or null.
  static const base::Json& at(const base::Json& json, std::initializer_list<std::string_view> keys) {
    // A static null lets a failed lookup return a reference that stays valid after the call.
    static const base::Json none;
    const base::Json* here = &json;
    for (std::string_view key : keys) {
      // Stepping into anything that is not an object ends the lookup with null.
      here = here->is_object() ? here->find(key) : nullptr;
      if (!here) return none;
    }
    return *here;
  }
  // The cell's field from a grid answer, as JSON text.
  static std::string cell_field(const base::Json& answer, const std::string& row, const std::string& column,
                                const std::string& field) {
    // Answers the markers "<no rows>" or "<no cell>" instead of throwing, so a missing path shows
    // up in the failed comparison.
    const base::Json& rows = at(answer, {"data", "grid", "rows"});
    if (!rows.is_array()) return "<no rows>";
    // Ids are matched by comparing serialized JSON text with the quoted id, so only an exact
    // string matches.
    for (const auto& r : rows.as_array())
      if (text(at(r, {"rowId"})) == base::quote_json(row))
        for (const auto& cell : at(r, {"cells"}).as_array())
          if (text(at(cell, {"columnId"})) == base::quote_json(column)) return text(at(cell, {field}));
    return "<no cell>";
  }

  // Each test gets its own temporary folder, and so a fresh store.
  test_support::TempDir temp_{"vandrels-tabular-ipc"};
};

// Eight calls in one session: two creates, a verdict on ws-b, a confirm on ws-a, two rereads, then
// an unknown id and a forbidden workspace id.
TEST_F(TabularIpcIntegration, GridsOfTwoWorkspacesStayApartAcrossCalls) {
  const std::string a = grid_of("ws-a"), b = grid_of("ws-b");
  const std::string calls =
      R"(tabular_create_grid {"req":{"workspaceId":"ws-a","title":"First"}})"
      "\n"
      R"(tabular_create_grid {"req":["ws-b",""]})"
      "\n"
      R"(tabular_set_verdict {"req":{"gridId":")" + b + R"(","rowId":"row-license-b","columnId":"col-fees","verdict":"confirm"}})"
      "\n"
      R"(tabular_confirm_cell {"req":{"gridId":")" + a + R"(","rowId":"row-license-a","columnId":"col-scope","verdict":"reject"}})"
      "\n"
      R"(tabular_create_grid {"req":{"workspaceId":"ws-a","title":"Second"}})"
      "\n"
      R"(tabular_create_grid {"req":{"workspaceId":"ws-b","title":""}})"
      "\n"
      R"(tabular_run_column {"req":{"gridId":"grid-license-portfolio","columnId":"col-fees"}})"
      "\n"
      R"(tabular_create_grid {"req":{"workspaceId":"a/b","title":""}})"
      "\n";
  auto [code, answers] = drive({"--session"}, calls);
  EXPECT_EQ(code, 0);  // a session answers refusals as lines and ends well
  // One answer per call line, refusals included.
  ASSERT_EQ(answers.size(), 8u);

  EXPECT_EQ(text(at(answers[0], {"data", "gridId"})), "\"" + a + "\"");
  EXPECT_EQ(text(at(answers[0], {"data", "uiState"})), R"("success")");
  EXPECT_EQ(text(at(answers[0], {"data", "grid", "gate"})),
            R"({"confirmedCritical":2,"totalCritical":6,"exportReady":false,"blockedReasons":["4 critical cells need individual )"
            R"(checkoff","8 included material cells need checkoff","2 cells are stale or errored","5 source hashes changed"]})");
  // The second create sends req as a positional array, and it is read the same as the object form.
  EXPECT_EQ(text(at(answers[1], {"data", "gridId"})), "\"" + b + "\"");
  EXPECT_EQ(text(at(answers[2], {"data", "uiState"})), R"("needsReview")");
  EXPECT_EQ(text(at(answers[2], {"data", "grid", "workspaceId"})), R"("ws-b")");
  // ws-b's own verdict raises its critical count from 2 to 3.
  EXPECT_EQ(text(at(answers[2], {"data", "grid", "gate", "confirmedCritical"})), "3");
  EXPECT_EQ(cell_field(answers[3], "row-license-a", "col-scope", "gateStatus"), R"("confirmed")");  // "reject" not read

  // Reread: ws-a keeps its first title and its own change only; ws-b keeps its verdict.
  EXPECT_EQ(text(at(answers[4], {"data", "grid", "title"})), R"("First")");
  EXPECT_EQ(cell_field(answers[4], "row-license-a", "col-scope", "gateStatus"), R"("confirmed")");
  // ws-a's fee cell of License B is still rejected as seeded, so the confirm on ws-b did not reach
  // it.
  EXPECT_EQ(cell_field(answers[4], "row-license-b", "col-fees", "gateStatus"), R"("rejected")");
  // Still 2: col-scope is a material column, so confirming it does not count toward critical.
  EXPECT_EQ(text(at(answers[4], {"data", "grid", "gate", "confirmedCritical"})), "2");
  EXPECT_EQ(cell_field(answers[5], "row-license-b", "col-fees", "gateStatus"), R"("confirmed")");
  // ws-b's scope cell is still pending, so ws-a's confirm stayed in ws-a.
  EXPECT_EQ(cell_field(answers[5], "row-license-a", "col-scope", "gateStatus"), R"("pending")");

  // The bare prefix names no grid; the error line carries only its kind.
  EXPECT_EQ(text(answers[6]), R"({"status":"error","error":{"kind":"notFound"}})");
  EXPECT_EQ(text(answers[7]), R"({"status":"error","error":{"kind":"forbidden"}})");
}

// Grids live only in memory: a grid made in one process is unknown to the next.
TEST_F(TabularIpcIntegration, AGridDoesNotOutliveItsProcess) {
  auto [created, first] = drive({"tabular_create_grid", R"({"req":{"workspaceId":"ws-a","title":""}})"});
  EXPECT_EQ(created, 0);
  auto [code, answers] =
      drive({"tabular_run_column", R"({"req":{"gridId":")" + grid_of("ws-a") + R"(","columnId":"col-fees"}})"});
  // A refused single call exits 1, while a session answers refusals and still exits 0.
  EXPECT_EQ(code, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(text(answers[0]), R"({"status":"error","error":{"kind":"notFound"}})");
}

// The reconciliation on a real workspace: every target of the gate answers the blocked counts
// with the same grid that reconcile_payments answers, and nothing is staged.
TEST_F(TabularIpcIntegration, TheLeaveGridGateBlocksTheBuiltInReconciliation) {
  // workspace_create needs a real source folder, so a one-file folder is made under the temporary
  // path.
  const fs::path source = temp_.path() / "akte";
  fs::create_directories(source);
  std::ofstream(source / "brief.txt") << "Akte\n";
  const std::string calls =
      R"(workspace_create {"req":{"workspaceId":"ws-r","displayName":"R","sourcePath":")" + source.string() + R"("}})"
      "\n"
      R"(reconcile_payments {"req":{"workspaceId":"ws-r"}})"
      "\n"
      R"(reconciliation_leave_grid {"req":{"workspaceId":"ws-r","target":"reviewPacket"}})"
      "\n"
      R"(reconciliation_leave_grid {"req":["ws-r","csvDownload"]})"
      "\n"
      R"(reconciliation_leave_grid {"req":{"workspaceId":"ws-r","target":"xlsxDownload"}})"
      "\n"
      R"(review_packet_list {"req":{"workspaceId":"ws-r"}})"
      "\n"
      R"(reconcile_payments {"req":{"workspaceId":"ws-unknown"}})"
      "\n";
  auto [code, answers] = drive({"--session"}, calls);
  EXPECT_EQ(code, 0);  // the unknown workspace is answered as a line
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(text(at(answers[0], {"status"})), R"("ok")");
  // The reconcile answer's data, as text, is the reference that every leave-grid answer must
  // repeat.
  const std::string grid = text(at(answers[1], {"data"}));
  // Checks a known field of the built-in reconciliation grid so an empty answer cannot pass.
  EXPECT_NE(grid.find(R"("zahlungseingang":"openProposed")"), std::string::npos) << grid;
  // Answers 2 to 4 are the three targets; each must be blocked with the same grid and report and
  // stage nothing.
  for (std::size_t i = 2; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(at(answers[i], {"data", "grid"})), grid);
    EXPECT_EQ(text(at(answers[i], {"data", "report"})),
              R"({"unconfirmedCritical":15,"unconfirmedIncludedMaterial":5,"staleOrError":0,"sourceMismatch":0,"clear":false})");
    EXPECT_EQ(text(at(answers[i], {"data", "gateClear"})), "false");
    EXPECT_EQ(text(at(answers[i], {"data", "stagedPacketId"})), "null");
    EXPECT_EQ(text(at(answers[i], {"data", "download"})), "null");
    EXPECT_EQ(text(at(answers[i], {"data", "uiState"})), R"("needsReview")");
  }
  // The array form of req gives the target by position.
  EXPECT_EQ(text(at(answers[3], {"data", "target"})), R"("csvDownload")");
  // The packet list stays empty, confirming no blocked target staged a packet.
  EXPECT_EQ(text(at(answers[5], {"data", "packets"})), "[]");
  EXPECT_EQ(text(answers[6]), R"({"status":"error","error":{"kind":"notFound"}})");
}

// An unreadable payload is answered as an error line, and the session goes on to the next call.
TEST_F(TabularIpcIntegration, SessionAnswersUnreadableLinesAndGoesOnAndHelpListsTheCommands) {
  auto [code, answers] = drive({"--session"}, "tabular_create_grid {not json\ntabular_create_grid {\"req\":{\"workspaceId\":\"ws-a\",\"title\":\"\"}}\n");
  EXPECT_EQ(code, 0);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(text(answers[0]).find("JSON_PAYLOAD is not JSON"), std::string::npos) << text(answers[0]);
  EXPECT_NE(text(answers[1]).find(R"("status":"ok")"), std::string::npos) << text(answers[1]);

  // The help run needs no store, so it is built by hand instead of going through drive.
  base::CaptureOptions options;
  options.argv = {std::getenv("VANDRELS_IPC"), "--help"};
  options.env = base::Env::current().entries();
  auto help = base::run_capture(options);
  ASSERT_TRUE(help);
  // Each tabular and reconciliation command name and the session flag must appear in the help
  // text.
  for (const char* name : {"tabular_create_grid", "tabular_run_column", "tabular_confirm_cell", "tabular_set_verdict",
                           "reconcile_payments", "reconciliation_leave_grid", "--session"})
    EXPECT_NE(help->out.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace vandrels::desktop::ipc
