// The tabular grid commands on a real runtime (a real store folder): the seeded view, runs,
// verdicts with their counter deltas, refusals, and grids of two workspaces kept apart.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ipc/tabular/tabular_grid.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

// Builds the grid id the commands are expected to answer: the fixed prefix plus the short stable
// key of the workspace id, so the same workspace always maps to the same id and the test can
// predict it without reading the runtime.
std::string grid_id_of(const std::string& workspace_id) { return "grid-license-portfolio-" + base::short_stable_key(workspace_id); }

// Expected gate in the same shape as TabularGateDto: confirmed and total critical counts, export
// readiness, and the blocked reasons in their exact order.
struct Gate {
  std::uint32_t confirmed, total;
  bool ready;
  std::vector<std::string> reasons;
};
// Compares field by field rather than the whole DTO, so a failure names the one field that
// differs.
void expect_gate(const TabularGateDto& gate, const Gate& want) {
  EXPECT_EQ(gate.confirmed_critical, want.confirmed);
  EXPECT_EQ(gate.total_critical, want.total);
  EXPECT_EQ(gate.export_ready, want.ready);
  EXPECT_EQ(gate.blocked_reasons, want.reasons);
}
// Seeded reasons, each count traced from the seeded cells: 6 critical minus 2 confirmed gives 4; 9
// material minus 1 confirmed gives 8; one stale plus one errored cell gives 2; the 5 cells of
// row-license-c give 5 changed hashes.
const std::vector<std::string> kSeededReasons = {"4 critical cells need individual checkoff",
                                                 "8 included material cells need checkoff", "2 cells are stale or errored",
                                                 "5 source hashes changed"};

// Linear search over rows, then cells; a missing pair throws out_of_range naming row and column,
// so the test fails loudly instead of holding a dangling reference.
const TabularCellDto& cell_of(const TabularReviewGridDto& grid, const std::string& row, const std::string& column) {
  for (const auto& r : grid.rows)
    if (r.row_id == row)
      for (const auto& cell : r.cells)
        if (cell.column_id == column) return cell;
  throw std::out_of_range(row + " " + column);
}

// Fixture on a real runtime with its store folder; helpers wrap the two commands most tests
// repeat.
class TabularCommands : public testing::RuntimeFixture {
 protected:
  // Records a failed create as a test failure but still returns a default response, so the test
  // goes on with an empty grid_id and any later call on it is refused.
  TabularGridResp create(const std::string& workspace_id, const std::string& title = "") {
    auto resp = tabular_create_grid(runtime(), {workspace_id, title});
    EXPECT_TRUE(resp) << debug_form(resp.error());
    return resp.value_or(TabularGridResp{});
  }
  // Returns the raw expected value so refusal tests can inspect the error kind.
  std::expected<TabularGridResp, IpcErrorDto> verdict(const std::string& grid_id, const std::string& row, const std::string& column,
                                                      const std::string& word) {
    return tabular_apply_verdict(runtime(), {grid_id, row, column, word});
  }
};

// Checks the full seeded grid of one workspace: header, gate, columns, rows, every cell,
// templates, observations and the JSON wire form.
TEST_F(TabularCommands, TheSeededView) {
  TabularGridResp resp = create("ws-a");
  const TabularReviewGridDto& grid = resp.grid;
  EXPECT_EQ(resp.grid_id, grid_id_of("ws-a"));
  EXPECT_EQ(resp.ui_state, UiStateDto::Success);
  EXPECT_EQ(grid.grid_id, resp.grid_id);
  EXPECT_EQ(grid.workspace_id, "ws-a");
  EXPECT_EQ(grid.title, "License portfolio");
  EXPECT_EQ(grid.subtitle, "License agreements - portfolio");
  // 2 of 6 confirmed: six critical cells are three rows times the two critical columns (fees,
  // language), and only row-license-a has both confirmed.
  expect_gate(grid.gate, {2, 6, false, kSeededReasons});

  EXPECT_EQ(grid.columns, (std::vector<TabularColumnDto>{{"col-parties", "Parties", "text", "material"},
                                                          {"col-scope", "License scope", "text", "material"},
                                                          {"col-exclusive", "Exclusivity", "boolean", "material"},
                                                          {"col-fees", "License fees", "currency", "critical"},
                                                          {"col-language", "Contract language", "text", "critical"}}));
  // Row order is fixed; index 2 is License_C, whose captured hash no longer matches, so the row
  // carries source_hash_current false.
  ASSERT_EQ(grid.rows.size(), 3u);
  EXPECT_EQ(grid.rows[2].document_name, "License_C.pdf");
  EXPECT_EQ(grid.rows[2].source_hash, "hash-license-c-captured");
  EXPECT_FALSE(grid.rows[2].source_hash_current);

  using O = std::optional<std::string>;
  const std::string offline = "Offline local extraction with citation and sureness evidence.";
  struct Want {
    const char *row, *column;
    O value, citation;
    const char* sureness;
    const char *run, *gate, *criticality;
    O quote, locator;
    std::string reasoning;
  };
  // One expectation per cell, 15 in all (3 rows by 5 columns); nullopt fields are the gap, errored
  // and running cells that carry no value, citation, quote or locator.
  const Want cells[] = {
      {"row-license-a", "col-parties", "A GmbH / B Ltd", "C001", "high", "done", "confirmed", "material", "A GmbH / B Ltd",
       "page 1, clause 1", offline},
      {"row-license-a", "col-scope", "worldwide, field X", "C014", "medium", "done", "pending", "material", "worldwide, field X",
       "page 3, clause 4", offline},
      {"row-license-a", "col-exclusive", "Yes", "C021", "high", "done", "pending", "material", "exclusive license",
       "page 5, clause 7", offline},
      {"row-license-a", "col-fees", "6 EUR", "C047", "medium", "done", "confirmed", "critical", "6% net revenue",
       "page 8, clause 12", offline},
      {"row-license-a", "col-language", "German", "C031", "high", "done", "confirmed", "critical", "German language controls",
       "page 10, clause 16", offline},
      {"row-license-b", "col-parties", "C AG / D Inc", "C002", "high", "done", "pending", "material", "C AG / D Inc",
       "page 1, clause 1", offline},
      {"row-license-b", "col-scope", std::nullopt, std::nullopt, "low", "done", "gap", "material", std::nullopt, std::nullopt,
       "No sufficiently anchored value was produced."},
      {"row-license-b", "col-exclusive", "No", "C040", "medium", "done", "pending", "material", "non-exclusive",
       "page 6, clause 8", offline},
      {"row-license-b", "col-fees", "4 EUR", "C052", "low", "done", "rejected", "critical", "4% plus minimum license",
       "page 9, clause 13", "Rejected in source reader; cannot leave the grid."},
      {"row-license-b", "col-language", std::nullopt, std::nullopt, "low", "error", "pending", "critical", std::nullopt,
       std::nullopt, "Extraction step failed before a checkable cell was produced."},
      {"row-license-c", "col-parties", "E SE / F LLC", "C003", "high", "done", "pending", "material", "E SE / F LLC",
       "page 1, clause 1", offline},
      {"row-license-c", "col-scope", "C018 re-extract required", "C018", "medium", "stale", "pending", "material",
       "field Y only", "page 4, clause 5", "Source hash changed; rerun before export or Review packet packaging."},
      {"row-license-c", "col-exclusive", std::nullopt, std::nullopt, "low", "running", "pending", "material", std::nullopt,
       std::nullopt, offline},
      {"row-license-c", "col-fees", "8 EUR", "C061", "high", "done", "pending", "critical", "8% net revenue",
       "page 9, clause 13", offline},
      {"row-license-c", "col-language", "German", "C034", "high", "done", "pending", "critical", "German language controls",
       "page 10, clause 16", offline},
  };
  // SCOPED_TRACE labels any failure inside the loop with its row and column.
  for (const auto& w : cells) {
    SCOPED_TRACE(std::string(w.row) + " " + w.column);
    const TabularCellDto& got = cell_of(grid, w.row, w.column);
    EXPECT_EQ(got.value, w.value);
    EXPECT_EQ(got.citation_id, w.citation);
    EXPECT_EQ(got.sureness_label, w.sureness);
    EXPECT_EQ(got.run_state, w.run);
    EXPECT_EQ(got.gate_status, w.gate);
    EXPECT_EQ(got.criticality, w.criticality);
    // The per-cell hash flag follows the row: only row-license-c cells are not current, matching
    // the row flag checked above.
    EXPECT_EQ(got.source_hash_current, std::string(w.row) != "row-license-c");
    EXPECT_EQ(got.quote, w.quote);
    EXPECT_EQ(got.locator, w.locator);
    EXPECT_EQ(got.reasoning, w.reasoning);
  }
  EXPECT_EQ(grid.templates, (std::vector<TabularTemplateDto>{{"template-license-basic", "License agreement review", 4}}));
  // Two observations are seeded; the second ties the stale License_C scope cell to its citation
  // C018.
  ASSERT_EQ(grid.observations.size(), 2u);
  EXPECT_EQ(grid.observations[1], (TabularObservationDto{"obs-source-change", "Source changed",
                                                         "License_C scope needs a fresh source hash check before export.",
                                                         "row-license-c", "col-scope", "C018"}));

  // Absent values travel as null, keys camelCase in field order.
  EXPECT_EQ(base::to_json_text(cell_of(grid, "row-license-b", "col-scope")),
            R"({"rowId":"row-license-b","columnId":"col-scope","value":null,"citationId":null,"surenessLabel":"low",)"
            R"("runState":"done","gateStatus":"gap","criticality":"material","sourceHashCurrent":true,"quote":null,)"
            R"("locator":null,"reasoning":"No sufficiently anchored value was produced."})");
}

// Confirming the rejected critical fee cell of License B raises confirmed from 2 to 3 and the
// first reason from 4 to 3; the other reasons stay, so the gate is still blocked and the answer
// asks for review.
TEST_F(TabularCommands, VerdictsMoveTheGate) {
  const std::string id = create("ws-a").grid_id;
  auto confirmed = verdict(id, "row-license-b", "col-fees", "confirm");
  ASSERT_TRUE(confirmed) << debug_form(confirmed.error());
  EXPECT_EQ(confirmed->ui_state, UiStateDto::NeedsReview);
  EXPECT_EQ(confirmed->grid_id, id);
  EXPECT_EQ(cell_of(confirmed->grid, "row-license-b", "col-fees").gate_status, "confirmed");
  expect_gate(confirmed->grid.gate, {3, 6, false,
                                     {"3 critical cells need individual checkoff", "8 included material cells need checkoff",
                                      "2 cells are stale or errored", "5 source hashes changed"}});

  // Correcting an already confirmed critical cell sets its status to corrected and keeps the value
  // unchanged.
  auto corrected = verdict(id, "row-license-a", "col-fees", "correct");
  ASSERT_TRUE(corrected);
  EXPECT_EQ(cell_of(corrected->grid, "row-license-a", "col-fees").gate_status, "corrected");
  EXPECT_EQ(cell_of(corrected->grid, "row-license-a", "col-fees").value, std::optional<std::string>("6 EUR"));
}

// Every refused verdict must leave the stored grid exactly as seeded.
TEST_F(TabularCommands, RefusedVerdictsChangeNothing) {
  const TabularGridResp seeded = create("ws-a");
  const std::string& id = seeded.grid_id;
  // not_found picks the expected error: an unknown row or column gives NotFound, while a bad word
  // or a verdict the cell cannot take gives GateBlocked; the words are matched exactly, with no
  // case folding or trimming.
  struct Case {
    std::string row, column, word;
    bool not_found;
  } cases[] = {
      {"row-license-b", "col-fees", "Confirm", false},
      {"row-license-b", "col-fees", " confirm", false},
      {"row-license-b", "col-fees", "approve", false},
      {"row-license-b", "col-scope", "correct", false},  // no value to correct
      {"row-license-b", "col-scope", "corrected", false},
      {"row-nope", "col-fees", "approve", true},  // the cell is checked before the word
      {"row-license-a", "col-nope", "confirm", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.row + " " + k.column + " [" + k.word + "]");
    auto refused = verdict(id, k.row, k.column, k.word);
    ASSERT_FALSE(refused);
    if (k.not_found)
      EXPECT_TRUE(refused.error().is<ipc_error::NotFound>()) << debug_form(refused.error());
    else
      EXPECT_TRUE(refused.error().is<ipc_error::GateBlocked>()) << debug_form(refused.error());
  }
  // A second create returns the stored grid, so equality with the first answer proves no refused
  // case changed anything.
  EXPECT_EQ(create("ws-a").grid, seeded.grid);
}

// Running a column marks its runnable cells as running and leaves the rest alone.
TEST_F(TabularCommands, RunningAColumn) {
  const TabularGridResp seeded = create("ws-a");
  auto run = tabular_run_column(runtime(), {seeded.grid_id, "col-language"});
  ASSERT_TRUE(run) << debug_form(run.error());
  // The run id is built from the column id and the offline suffix; the answer state is Running.
  EXPECT_EQ(run->run_id, "run-col-language-offline");
  EXPECT_EQ(run->ui_state, UiStateDto::Running);
  EXPECT_EQ(cell_of(run->grid, "row-license-a", "col-language").run_state, "running");
  EXPECT_EQ(cell_of(run->grid, "row-license-c", "col-language").run_state, "running");
  // The errored language cell of License B comes back identical, and the gate is compared whole
  // and must not change.
  EXPECT_EQ(cell_of(run->grid, "row-license-b", "col-language"), cell_of(seeded.grid, "row-license-b", "col-language"));
  EXPECT_EQ(run->grid.gate, seeded.grid.gate);

  // An unknown column id is refused as NotFound.
  auto unknown = tabular_run_column(runtime(), {seeded.grid_id, "col-nope"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<ipc_error::NotFound>());
}

// A second create on the same workspace returns the existing grid: the first title stays,
// surrounding spaces included, so titles are not trimmed, and the earlier verdict survives.
TEST_F(TabularCommands, ASecondCreateKeepsTheFirstTitleAndEveryChange) {
  const std::string id = create("ws-a", "  First  ").grid_id;
  ASSERT_TRUE(verdict(id, "row-license-b", "col-fees", "confirm"));
  TabularGridResp again = create("ws-a", "Second");
  EXPECT_EQ(again.grid_id, id);
  EXPECT_EQ(again.grid.title, "  First  ");
  EXPECT_EQ(cell_of(again.grid, "row-license-b", "col-fees").gate_status, "confirmed");
  // 3 because the confirm above added one to the seeded 2.
  EXPECT_EQ(again.grid.gate.confirmed_critical, 3u);
}

// Each id here must be refused as Forbidden: ".", "..", a slash, empty, a space, and 65
// characters.
TEST_F(TabularCommands, WorkspaceIdsMustBeSafeSegments) {
  for (const std::string& bad : std::vector<std::string>{".", "..", "a/b", "", "a b", std::string(65, 'a')}) {
    auto refused = tabular_create_grid(runtime(), {bad, "t"});
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().is<ipc_error::Forbidden>()) << bad;
  }
  // No grid was stored, so the check happens before anything is inserted.
  EXPECT_TRUE(runtime().tabular_grids().with([](const auto& grids) { return grids.empty(); }).value());
  // No stored workspace is needed.
  EXPECT_TRUE(tabular_create_grid(runtime(), {std::string(64, 'a'), ""}));
}

// Grids of two workspaces get distinct ids, and a verdict through one id changes only that
// workspace's grid.
TEST_F(TabularCommands, EachGridIdReachesOnlyItsOwnWorkspace) {
  const std::string b = create("b-ws").grid_id;
  const std::string a = create("a-ws").grid_id;
  ASSERT_NE(a, b);
  ASSERT_TRUE(verdict(b, "row-license-b", "col-fees", "confirm"));
  // b-ws moved from 2 to 3 while a-ws stays at the seeded 2.
  EXPECT_EQ(create("b-ws").grid.gate.confirmed_critical, 3u);
  EXPECT_EQ(create("a-ws").grid.gate.confirmed_critical, 2u);

  // The id without a workspace's key names no grid.
  for (const std::string& unknown : std::vector<std::string>{"grid-license-portfolio", "grid-nope", ""}) {
    auto run = tabular_run_column(runtime(), {unknown, "col-fees"});
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().is<ipc_error::NotFound>()) << debug_form(run.error());
    auto set = verdict(unknown, "row-license-b", "col-fees", "confirm");
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().is<ipc_error::NotFound>()) << debug_form(set.error());
  }
}

TEST_F(TabularCommands, AGridIdTakenByAnotherWorkspaceIsAConflict) {
  // Stands in for two workspace ids with one stable key.
  ASSERT_TRUE(runtime().tabular_grids().with([](AppRuntime::TabularGrids& grids) {
    // Puts a grid under other-ws whose id equals the one ws-a would get, directly in the runtime
    // map.
    tabular::TabularReviewState other = tabular::default_review_state("other-ws", "");
    other.grid_id = tabular::review_grid_id("ws-a");
    grids.emplace("other-ws", std::move(other));
  }));
  // Creating ws-a is refused as Conflict, and the map still holds only the one entry, so no ws-a
  // grid was added.
  auto refused = tabular_create_grid(runtime(), {"ws-a", ""});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ipc_error::Conflict>());
  EXPECT_EQ(runtime().tabular_grids().with([](const auto& grids) { return grids.size(); }).value(), 1u);
}

// A callback that throws inside the grid lock poisons it: with() reports failure, and every later
// command answers the same internal error.
TEST_F(TabularCommands, APoisonedGridLockAnswersInternal) {
  const std::string id = create("ws-a").grid_id;
  auto thrown = runtime().tabular_grids().with([](AppRuntime::TabularGrids&) { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  const IpcErrorDto poisoned = IpcErrorDto::internal("tabular runtime poisoned");
  auto created = tabular_create_grid(runtime(), {"ws-a", ""});
  ASSERT_FALSE(created);
  // debug_form compares kind and message together, so the exact internal message is checked.
  EXPECT_EQ(debug_form(created.error()), debug_form(poisoned));
  auto run = tabular_run_column(runtime(), {id, "col-fees"});
  ASSERT_FALSE(run);
  EXPECT_EQ(debug_form(run.error()), debug_form(poisoned));
  auto set = verdict(id, "row-license-b", "col-fees", "confirm");
  ASSERT_FALSE(set);
  EXPECT_EQ(debug_form(set.error()), debug_form(poisoned));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
