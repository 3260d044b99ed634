// The matter-metadata command: the contract's candidate mapped onto the command's records, its
// failures onto command errors, and the written form the page reads.

#include "ipc/import/matter_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vandrels/base/record.hpp"

namespace vandrels::desktop::ipc {
namespace {

// Turns either outcome into one string, the error's debug form or the response's JSON, so every
// case can be checked by substring search.
std::string answer_text(const MatterMetadataCandidateReq& req) {
  auto resp = matter_metadata_candidate(req);
  if (!resp) return debug_form(resp.error());
  return b::to_json_text(*resp);
}

TEST(MatterMetadataCandidate, Table) {
  struct Case {
    std::string what;
    MatterMetadataCandidateReq req;
    std::vector<std::string> expected_parts;  // each must appear in the answer, in this order
  };
  // In the staged case, the segment "2024-17 Mietsache Nordstrasse" is expected to give
  // aktennummer "2024" and then a value "17 Mietsache Nordstrasse". The hint's file name gives
  // geschaeftszeichen "12 O 345/24" with medium confidence. The NUL hint is built with an explicit
  // length of 3, so the byte after 'a' stays in the string.
  const std::vector<Case> cases = {
      {"an empty request",
       {},
       {R"({"candidate":{"candidateId":"import-metadata-candidate","fields":[],"gaps":[{"field":null,"kind":"missingPathShape")",
        R"("field":"sachbearbeiter","kind":"missingField")", R"("field":"aktennummer")", R"("field":"aktenkurzbezeichnung")",
        R"("field":"geschaeftszeichen")", R"("stagedReviewPacket":null,"uiState":"needsReview"})"}},
      {"a batch id", {std::nullopt, "ws-1-ra-micro-import", {}, {}, std::nullopt},
       {R"("candidateId":"ws-1-ra-micro-import-import-metadata-candidate")"}},
      {"a path of the export's shape, staged",
       {"c1", std::nullopt, {"Export/sb01/2024-17 Mietsache Nordstrasse/Klage.pdf"}, {"Scans/Urteil 12 O 345/24 final.pdf"}, true},
       {R"({"field":"sachbearbeiter","value":"sb01","confidence":"high","editable":true,"source":{"kind":"pathSegment")",
        R"({"field":"aktennummer","value":"2024")", R"("value":"17 Mietsache Nordstrasse")",
        R"({"field":"geschaeftszeichen","value":"12 O 345/24","confidence":"medium","editable":true,"source":{"kind":"filename",)"
        R"("sourcePath":"Scans/Urteil 12 O 345/24 final.pdf","segmentText":"24 final.pdf"}})",
        R"("gaps":[])",
        R"("stagedReviewPacket":{"candidateId":"c1","stagedPacketId":"c1-review-packet","proposalOnly":true,)"
        R"("canonicalWriteAttempted":false,"applyRequired":true})"}},
      {"a '..' piece", {std::nullopt, std::nullopt, {"a/../b"}, {}, std::nullopt}, {"Forbidden"}},
      {"a NUL in a hint", {std::nullopt, std::nullopt, {}, {std::string("a\0b", 3)}, std::nullopt}, {"Forbidden"}},
  };
  // SCOPED_TRACE adds the case name to any failure raised in this iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = answer_text(c.req);
    std::size_t at = 0;
    for (const std::string& part : c.expected_parts) {
      // The search starts where the previous part ended, so parts must appear in the listed order
      // and cannot overlap.
      const std::size_t found = text.find(part, at);
      // ASSERT leaves the whole test function, so a missing part also skips the cases after it.
      ASSERT_NE(found, std::string::npos) << part << "\nin: " << text;
      at = found + part.size();
    }
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
