#pragma once
// The tabular review grid as the page works with it: create (or reread) a workspace's grid, run a
// column, record a verdict on a cell. Every answer carries the whole grid as a view record in
// which enumerations are display texts and the gate counters have become an export flag and
// readable blocked reasons. Grids live in the runtime's memory only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/tabular/review_state.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// ---- requests ----

struct TabularCreateGridReq {
  std::string workspace_id;
  std::string title;  // ignored when the workspace has its grid already
};
constexpr auto describe(b::Tag<TabularCreateGridReq>) {
  using R = TabularCreateGridReq;
  return b::record<R>("TabularCreateGridReq", b::field("workspace_id", &R::workspace_id), b::field("title", &R::title));
}

struct TabularRunColumnReq {
  std::string grid_id;
  std::string column_id;
};
constexpr auto describe(b::Tag<TabularRunColumnReq>) {
  using R = TabularRunColumnReq;
  return b::record<R>("TabularRunColumnReq", b::field("grid_id", &R::grid_id), b::field("column_id", &R::column_id));
}

struct TabularCellReq {
  std::string grid_id;
  std::string row_id;
  std::string column_id;
  std::string verdict;  // ignored by tabular_confirm_cell
};
constexpr auto describe(b::Tag<TabularCellReq>) {
  using R = TabularCellReq;
  return b::record<R>("TabularCellReq", b::field("grid_id", &R::grid_id), b::field("row_id", &R::row_id),
                      b::field("column_id", &R::column_id), b::field("verdict", &R::verdict));
}

// ---- the grid view ----

struct TabularGateDto {
  std::uint32_t confirmed_critical = 0;
  std::uint32_t total_critical = 0;
  bool export_ready = false;
  std::vector<std::string> blocked_reasons;
  friend bool operator==(const TabularGateDto&, const TabularGateDto&) = default;
};
constexpr auto describe(b::Tag<TabularGateDto>) {
  using R = TabularGateDto;
  return b::record<R>("TabularGateDto", b::field("confirmed_critical", &R::confirmed_critical),
                      b::field("total_critical", &R::total_critical), b::field("export_ready", &R::export_ready),
                      b::field("blocked_reasons", &R::blocked_reasons));
}

struct TabularColumnDto {
  std::string column_id;
  std::string label;
  std::string answer_type;
  std::string criticality;
  friend bool operator==(const TabularColumnDto&, const TabularColumnDto&) = default;
};
constexpr auto describe(b::Tag<TabularColumnDto>) {
  using R = TabularColumnDto;
  return b::record<R>("TabularColumnDto", b::field("column_id", &R::column_id), b::field("label", &R::label),
                      b::field("answer_type", &R::answer_type), b::field("criticality", &R::criticality));
}

struct TabularCellDto {
  std::string row_id;
  std::string column_id;
  std::optional<std::string> value;
  std::optional<std::string> citation_id;
  std::string sureness_label;
  std::string run_state;
  std::string gate_status;
  std::string criticality;
  bool source_hash_current = true;
  std::optional<std::string> quote;
  std::optional<std::string> locator;
  std::string reasoning;
  friend bool operator==(const TabularCellDto&, const TabularCellDto&) = default;
};
constexpr auto describe(b::Tag<TabularCellDto>) {
  using R = TabularCellDto;
  return b::record<R>("TabularCellDto", b::field("row_id", &R::row_id), b::field("column_id", &R::column_id),
                      b::field("value", &R::value), b::field("citation_id", &R::citation_id),
                      b::field("sureness_label", &R::sureness_label), b::field("run_state", &R::run_state),
                      b::field("gate_status", &R::gate_status), b::field("criticality", &R::criticality),
                      b::field("source_hash_current", &R::source_hash_current), b::field("quote", &R::quote),
                      b::field("locator", &R::locator), b::field("reasoning", &R::reasoning));
}

struct TabularRowDto {
  std::string row_id;
  std::string document_id;
  std::string document_name;
  std::string source_hash;
  bool source_hash_current = true;
  std::vector<TabularCellDto> cells;
  friend bool operator==(const TabularRowDto&, const TabularRowDto&) = default;
};
constexpr auto describe(b::Tag<TabularRowDto>) {
  using R = TabularRowDto;
  return b::record<R>("TabularRowDto", b::field("row_id", &R::row_id), b::field("document_id", &R::document_id),
                      b::field("document_name", &R::document_name), b::field("source_hash", &R::source_hash),
                      b::field("source_hash_current", &R::source_hash_current), b::field("cells", &R::cells));
}

struct TabularTemplateDto {
  std::string template_id;
  std::string name;
  std::uint32_t column_count = 0;
  friend bool operator==(const TabularTemplateDto&, const TabularTemplateDto&) = default;
};
constexpr auto describe(b::Tag<TabularTemplateDto>) {
  using R = TabularTemplateDto;
  return b::record<R>("TabularTemplateDto", b::field("template_id", &R::template_id), b::field("name", &R::name),
                      b::field("column_count", &R::column_count));
}

struct TabularObservationDto {
  std::string observation_id;
  std::string label;
  std::string detail;
  std::string row_id;
  std::string column_id;
  std::string citation_id;
  friend bool operator==(const TabularObservationDto&, const TabularObservationDto&) = default;
};
constexpr auto describe(b::Tag<TabularObservationDto>) {
  using R = TabularObservationDto;
  return b::record<R>("TabularObservationDto", b::field("observation_id", &R::observation_id), b::field("label", &R::label),
                      b::field("detail", &R::detail), b::field("row_id", &R::row_id), b::field("column_id", &R::column_id),
                      b::field("citation_id", &R::citation_id));
}

struct TabularReviewGridDto {
  std::string grid_id;
  std::string workspace_id;
  std::string title;
  std::string subtitle;
  TabularGateDto gate;
  std::vector<TabularColumnDto> columns;
  std::vector<TabularRowDto> rows;
  std::vector<TabularTemplateDto> templates;
  std::vector<TabularObservationDto> observations;
  friend bool operator==(const TabularReviewGridDto&, const TabularReviewGridDto&) = default;
};
constexpr auto describe(b::Tag<TabularReviewGridDto>) {
  using R = TabularReviewGridDto;
  return b::record<R>("TabularReviewGridDto", b::field("grid_id", &R::grid_id), b::field("workspace_id", &R::workspace_id),
                      b::field("title", &R::title), b::field("subtitle", &R::subtitle), b::field("gate", &R::gate),
                      b::field("columns", &R::columns), b::field("rows", &R::rows), b::field("templates", &R::templates),
                      b::field("observations", &R::observations));
}

// ---- responses ----

struct TabularGridResp {
  std::string grid_id;
  TabularReviewGridDto grid;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const TabularGridResp&, const TabularGridResp&) = default;
};
constexpr auto describe(b::Tag<TabularGridResp>) {
  using R = TabularGridResp;
  return b::record<R>("TabularGridResp", b::field("grid_id", &R::grid_id), b::field("grid", &R::grid),
                      b::field("ui_state", &R::ui_state));
}

struct TabularRunColumnResp {
  std::string run_id;
  TabularReviewGridDto grid;
  UiStateDto ui_state = UiStateDto::Running;
  friend bool operator==(const TabularRunColumnResp&, const TabularRunColumnResp&) = default;
};
constexpr auto describe(b::Tag<TabularRunColumnResp>) {
  using R = TabularRunColumnResp;
  return b::record<R>("TabularRunColumnResp", b::field("run_id", &R::run_id), b::field("grid", &R::grid),
                      b::field("ui_state", &R::ui_state));
}

// ---- the view ----

TabularReviewGridDto tabular_review_grid_dto(const tabular::TabularReviewState& grid);
TabularCellDto tabular_cell_dto(const tabular::TabularReviewState& grid, bool source_hash_current, const contracts::GridCell& cell);

// ---- commands ----

// Forbidden for a workspace id that is not a safe path segment. The workspace's existing grid is
// answered unchanged; otherwise the seeded grid is made for it. The store is not consulted.
std::expected<TabularGridResp, IpcErrorDto> tabular_create_grid(AppRuntime& runtime, const TabularCreateGridReq& req);
// NotFound when no workspace's grid has the id, or the grid has no such column.
std::expected<TabularRunColumnResp, IpcErrorDto> tabular_run_column(AppRuntime& runtime, const TabularRunColumnReq& req);
// NotFound for an unknown grid or cell (checked before the word); GateBlocked for a word that is
// no verdict and for a correction of a cell without a value.
std::expected<TabularGridResp, IpcErrorDto> tabular_apply_verdict(AppRuntime& runtime, const TabularCellReq& req);

}  // namespace vandrels::desktop::ipc
