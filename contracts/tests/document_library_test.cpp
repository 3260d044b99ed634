/*
 * Pins DocumentLibraryValidationError. It has 67 alternatives, each with a stable numeric code
 * returned by code(). Its debug text takes three forms: a bare name, Name(payload), or Name {
 * field: value, ... }.
 */
#include "vandrels/contracts/document_library.hpp"

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

namespace e = document_library_error;

TEST(DocumentLibraryValidationError, StableCodes) {
  // Adding or removing an alternative breaks the build here, which forces the code table below to
  // be checked again.
  static_assert(std::variant_size_v<DocumentLibraryValidationError::variant> == 67);
  // Codes do not depend on payloads; for example, InvalidLifecycleTransition built with default
  // states still gives 66. The first entry is 0 and the last listed is 66, one below the
  // alternative count.
  const std::pair<DocumentLibraryValidationError, std::uint32_t> cases[] = {
      {e::BlankRecordId{}, 0},
      {e::BlankDocumentClassRef{}, 11},
      {e::BlankCaptureBatchId{}, 12},
      {e::BlankExtractionRunRef{}, 20},
      {e::VerificationFloorOutOfRange{1001}, 34},
      {e::BlankDestinationRef{}, 35},
      {e::BlankSearchQuery{}, 48},
      {e::PermissionCanonicalWriteAttempted{}, 56},
      {e::DuplicateVersionId{DocumentVersionId{"v"}}, 57},
      {e::MissingEvidenceForVerifiedState{DocumentLifecycleState::Archived}, 65},
      {e::InvalidLifecycleTransition{}, 66},
  };
  // The debug string is streamed into the failure message, so a mismatch names the variant.
  for (const auto& [error, code] : cases) EXPECT_EQ(error.code(), code) << b::debug_string(error);
}

TEST(DocumentLibraryValidationError, DebugForms) {
  // Unit variants print their bare name, one-payload variants print Name(payload), and multi-field
  // variants print Name { field: value, ... }, with newtype payloads nested in their own debug
  // form.
  const std::pair<DocumentLibraryValidationError, const char*> cases[] = {
      {e::InvalidLifecycleTransition{DocumentLifecycleState::ActiveLibrary, DocumentLifecycleState::IntakeStaged},
       "InvalidLifecycleTransition { from: ActiveLibrary, to: IntakeStaged }"},
      {e::CurrentVersionMissing{DocumentVersionId{"v-2"}}, R"(CurrentVersionMissing(DocumentVersionId("v-2")))"},
      {e::ConfidenceOutOfRange{1200}, "ConfidenceOutOfRange(1200)"},
      {e::FieldCandidateTextBlockMissing{"f-1", "tb-9"},
       R"(FieldCandidateTextBlockMissing { field_ref: "f-1", text_block_ref: "tb-9" })"},
      {e::VersionLogicalDocumentMismatch{DocumentVersionId{"v"}, LogicalDocumentId{"a"}, LogicalDocumentId{"b"}},
       R"(VersionLogicalDocumentMismatch { version_id: DocumentVersionId("v"), version_logical_document_id: LogicalDocumentId("a"), record_logical_document_id: LogicalDocumentId("b") })"},
      {e::MissingEvidenceForVerifiedState{DocumentLifecycleState::NeedsOcrReview}, "MissingEvidenceForVerifiedState(NeedsOcrReview)"},
      {e::EmptyCaptureBatch{}, "EmptyCaptureBatch"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(b::debug_string(error), expected);
  // Enum values debug as their plain variant name.
  EXPECT_EQ(b::debug_string(DocumentLifecycleState::DispositionProposed), "DispositionProposed");
}

}  // namespace
}  // namespace vandrels::contracts
