/*
 * Binds six command names to the tabular grid and reconciliation handlers in one registry. Each
 * registration names its request and response types, asks for the runtime and the decoded request,
 * and attaches a description text. Its lambda then passes call.runtime() and the request on
 * unchanged, with one exception: tabular_confirm_cell and tabular_set_verdict share
 * tabular_apply_verdict, and the confirm command first forces the verdict word.
 */
#include "ipc/areas.hpp"
#include "ipc/tabular/leave_grid.hpp"
#include "ipc/tabular/reconciliation.hpp"
#include "ipc/tabular/tabular_grid.hpp"

namespace vandrels::desktop::ipc {

void register_tabular_commands(CommandRegistry& registry) {
  registry.add<TabularCreateGridReq, TabularGridResp>(
      "tabular_create_grid", {Arg::Runtime, Arg::Req},
      "REAL: answers the workspace's review grid, seeding the License portfolio grid on first use; held in memory only.",
      [](const Call& call, TabularCreateGridReq req) { return tabular_create_grid(call.runtime(), req); });
  registry.add<TabularRunColumnReq, TabularRunColumnResp>(
      "tabular_run_column", {Arg::Runtime, Arg::Req},
      "REAL: runs one column of a grid offline: its cells become running, except errored and stale ones.",
      [](const Call& call, TabularRunColumnReq req) { return tabular_run_column(call.runtime(), req); });
  registry.add<TabularCellReq, TabularGridResp>(
      "tabular_confirm_cell", {Arg::Runtime, Arg::Req},
      "REAL: confirms one cell against its cited source; the verdict word of the request is not read.",
      [](const Call& call, TabularCellReq req) {
        // The request arrives by value, so this overwrite changes only the local copy. Whatever
        // verdict the client sent, this command always applies a confirm.
        req.verdict = "confirm";
        return tabular_apply_verdict(call.runtime(), req);
      });
  registry.add<TabularCellReq, TabularGridResp>(
      "tabular_set_verdict", {Arg::Runtime, Arg::Req},
      "REAL: records a verdict on one cell: confirm, correct (a cell with a value) or reject.",
      [](const Call& call, TabularCellReq req) { return tabular_apply_verdict(call.runtime(), req); });
  registry.add<ReconcilePaymentsReq, ReconciliationGridDto>(
      "reconcile_payments", {Arg::Runtime, Arg::Req},
      "REAL: matches the built-in fee invoices and payments per Verfahren by exact amount; a read-only proposal, nothing stored.",
      [](const Call& call, ReconcilePaymentsReq req) { return reconcile_payments(call.runtime(), req); });
  // The two adjacent string literals are joined by the compiler into one description.
  registry.add<ReconciliationLeaveGridReq, LeaveGridOutcomeDto>(
      "reconciliation_leave_grid", {Arg::Runtime, Arg::Req},
      "REAL: lets the reconciliation grid leave as a staged Review packet, a CSV or a spreadsheet-compatible JSON download, "
      "only when every leave-grid count is 0; otherwise answers the counts.",
      [](const Call& call, ReconciliationLeaveGridReq req) { return reconciliation_leave_grid(call.runtime(), req); });
}

}  // namespace vandrels::desktop::ipc
