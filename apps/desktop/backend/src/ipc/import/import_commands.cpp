/*
 * Registers the import area's two commands. Each registration gives a name, the arguments the
 * command takes, a description and a handler that passes the decoded request to the matching
 * import function.
 */
#include "ipc/areas.hpp"
#include "ipc/import/matter_metadata.hpp"
#include "ipc/import/ra_micro_import.hpp"
#include "vandrels/base/tasks.hpp"

namespace vandrels::desktop::ipc {

void register_import_commands(CommandRegistry& registry) {
  registry.add<RaMicroImportReq, RaMicroImportResp>(
      "workspace_import_ra_micro_track_a", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: imports an RA-Micro export (a folder or a stored ZIP) into a new workspace with its import batch file, on the "
      "blocking pool.",
      [](const Call& call, RaMicroImportReq req) {
        // Without an app or its TaskPools state, the pool pointer is null and the import runs on
        // the calling task instead of the blocking pool.
        std::shared_ptr<base::TaskPools> pools = call.app() ? call.app()->state<base::TaskPools>() : nullptr;
        return import_ra_micro_track_a(call.runtime(), req, pools ? &pools->blocking : nullptr);
      });
  registry.add<MatterMetadataCandidateReq, MatterMetadataCandidateResp>(
      "matter_metadata_candidate", {Arg::Runtime, Arg::Req},
      "REAL: proposes matter metadata from export paths and file names; writes nothing.",
      [](const Call&, MatterMetadataCandidateReq req) { return matter_metadata_candidate(req); });
}

}  // namespace vandrels::desktop::ipc
