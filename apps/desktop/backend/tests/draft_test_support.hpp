#pragma once
// What the drafting command tests share: a generation request the checks accept, and a result's
// answer in the form the page receives.

#include <string>

#include "ipc/drafting/draft_generate.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc::testing {

// A request for workspace whose sections cite one chunk of it and one of another workspace.
inline DraftGenerationRequestDto committed_request(const std::string& workspace = "ws-a") {
  DraftGenerationRequestDto r;
  r.task_type = "schriftsatz";
  r.vandrel_id = "vandrel-zpo";
  r.vandrel_version = "1.0.0";
  r.prompt_version = "p1";
  r.model_id = "model-x";
  r.created_at_unix_millis = 1700000000000;
  r.source_chunks = {{"chunk-in-scope", workspace, "blake3:chunk-in-scope"},
                     {"chunk-other-workspace", "workspace-other", "blake3:chunk-other"}};
  r.source_documents = {{"source-doc-1", "blake3:source-doc-1-before"}};
  r.sections = {{"rubrum", "Müller ./. Schröder", "", {"chunk-in-scope"}, false},
                {"antraege", "Zahlung von {{betrag}}", "", {"chunk-other-workspace"}, false},
                {"unterschrift", "RA Weiß", "", {"chunk-in-scope"}, false},
                {"sachverhalt", "Facts", "", {"chunk-in-scope"}, false},
                {"wuerdigung", "Law", "", {}, false}};
  return r;
}

// "ok", or the error as the page receives it.
std::string answer_of(const auto& result) { return result ? "ok" : base::to_text(error_to_json(result.error())); }

}  // namespace vandrels::desktop::ipc::testing
