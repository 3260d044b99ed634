/*
 * Declares the typed identifiers and the lifecycle enum, then lists all 67 validation errors once
 * in an X-macro and expands that list three times. The first expansion declares the payload-free
 * and single-value alternatives in document_library_error; the five alternatives with named fields
 * are written by hand, and the STRUCT slot expands to nothing for them. The second expansion lists
 * the alternative types of DocumentLibraryValidationError, and the third lists their names for its
 * debug description, so types and names come from one list. An error's code is its position in
 * that list, from BlankRecordId at 0 to InvalidLifecycleTransition at 66.
 */
#pragma once
// The vocabulary of a controlled document library: the identifiers of logical documents and
// their versions, the lifecycle of a library document, and every way a library record can be
// invalid. A library component reports its findings in exactly these terms; the variant codes
// are stable.

#include <cstdint>
#include <string>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

// These text identifiers are the payload types of the version-set errors below, so a duplicate
// version and a duplicate source reference carry different types.
VANDRELS_TEXT_ID(LogicalDocumentId)
VANDRELS_TEXT_ID(DocumentVersionId)
VANDRELS_TEXT_ID(DocumentSourceRef)
VANDRELS_TEXT_ID(DocumentEvidenceRef)
VANDRELS_TEXT_ID(ActorRef)

enum class DocumentLifecycleState : std::uint8_t {
  IntakeStaged,
  NeedsOcrReview,
  NeedsMetadataReview,
  NeedsRoutingApproval,
  ActiveLibrary,
  CheckedOut,
  UnderHold,
  RetentionReviewDue,
  ExportProposed,
  DispositionProposed,
  Archived,
};
// Names are matched to enumerators by position; a state added to the enum needs its name at the
// same place in this list.
constexpr auto describe(b::Tag<DocumentLifecycleState>) {
  return b::enumeration<DocumentLifecycleState>("DocumentLifecycleState", "IntakeStaged", "NeedsOcrReview",
                                                "NeedsMetadataReview", "NeedsRoutingApproval", "ActiveLibrary", "CheckedOut",
                                                "UnderHold", "RetentionReviewDue", "ExportProposed", "DispositionProposed",
                                                "Archived");
}

// The variants in code order (0 to 66). UNIT: no payload; TUPLE: one value; STRUCT: named fields
// (declared below by hand).
#define VANDRELS_DOCUMENT_LIBRARY_ERRORS(UNIT, TUPLE, STRUCT)                  \
  /* record and version */                                                     \
  UNIT(BlankRecordId)                                                          \
  UNIT(BlankLogicalDocumentId)                                                 \
  UNIT(BlankWorkspaceId)                                                       \
  UNIT(BlankCurrentVersionId)                                                  \
  UNIT(BlankSourceRef)                                                         \
  UNIT(BlankOriginalSourceRef)                                                 \
  UNIT(BlankContentHash)                                                       \
  UNIT(BlankActorRef)                                                          \
  UNIT(BlankVersionId)                                                         \
  UNIT(BlankEvidenceRef)                                                       \
  UNIT(BlankAuditRef)                                                          \
  UNIT(BlankDocumentClassRef)                                                  \
  /* capture and intake */                                                     \
  UNIT(BlankCaptureBatchId)                                                    \
  UNIT(BlankCaptureLocator)                                                    \
  UNIT(BlankIntakeContextRef)                                                  \
  UNIT(EmptyCaptureBatch)                                                      \
  UNIT(ZeroPageCount)                                                          \
  UNIT(CaptureCanonicalWriteAttempted)                                         \
  UNIT(EmailAttachmentMissingContext)                                          \
  UNIT(FolderIntakeMissingContext)                                             \
  /* extraction */                                                             \
  UNIT(BlankExtractionRunRef)                                                  \
  UNIT(BlankTextBlockId)                                                       \
  UNIT(BlankTextBlockText)                                                     \
  UNIT(BlankFieldRef)                                                          \
  UNIT(BlankFieldValue)                                                        \
  UNIT(EmptyExtractionRun)                                                     \
  UNIT(InvalidPageRegion)                                                      \
  UNIT(InvalidTextSpan)                                                        \
  TUPLE(ConfidenceOutOfRange, std::uint16_t)                                   \
  TUPLE(DuplicateTextBlockRef, std::string)                                    \
  STRUCT(FieldCandidateTextBlockMissing)                                       \
  TUPLE(FieldCandidateMissingSourceAnchor, std::string)                        \
  TUPLE(CriticalFieldMissingCheckoffEvidence, std::string)                     \
  UNIT(ExtractionCanonicalWriteAttempted)                                      \
  TUPLE(VerificationFloorOutOfRange, std::uint16_t)                            \
  /* routing and naming */                                                     \
  UNIT(BlankDestinationRef)                                                    \
  UNIT(BlankRoutingRuleRef)                                                    \
  UNIT(BlankNamingTemplateRef)                                                 \
  UNIT(BlankRoutingLabel)                                                      \
  UNIT(BlankRoutingLocatorTemplate)                                            \
  UNIT(BlankRoutingFieldRef)                                                   \
  UNIT(BlankNamingToken)                                                       \
  UNIT(EmptyAllowedSourceKinds)                                                \
  UNIT(EmptyRoutingConditions)                                                 \
  UNIT(EmptyNamingTemplate)                                                    \
  UNIT(NamingTemplateMissingVerifiedField)                                     \
  UNIT(MissingRouteEvidence)                                                   \
  UNIT(RouteCanonicalWriteAttempted)                                           \
  /* search */                                                                 \
  UNIT(BlankSearchQuery)                                                       \
  UNIT(EmptySearchIndexEntry)                                                  \
  UNIT(EmptySearchResult)                                                      \
  UNIT(SearchCanonicalWriteAttempted)                                          \
  TUPLE(SearchFieldMissingSourceHash, std::string)                             \
  TUPLE(SearchFieldMissingEvidence, std::string)                               \
  TUPLE(SearchResultMissingMatchedField, std::string)                          \
  TUPLE(PolicyFilteredSearchLeak, std::string)                                 \
  /* permissions */                                                            \
  UNIT(PermissionCanonicalWriteAttempted)                                      \
  /* version set */                                                            \
  TUPLE(DuplicateVersionId, DocumentVersionId)                                 \
  TUPLE(DuplicateSourceRef, DocumentSourceRef)                                 \
  TUPLE(DuplicateEvidenceRef, DocumentEvidenceRef)                             \
  TUPLE(DuplicateActorRef, ActorRef)                                           \
  TUPLE(CurrentVersionMissing, DocumentVersionId)                              \
  STRUCT(VersionLogicalDocumentMismatch)                                       \
  STRUCT(VersionSourceRefMissing)                                              \
  STRUCT(VersionEvidenceRefMissing)                                            \
  /* lifecycle */                                                              \
  TUPLE(MissingEvidenceForVerifiedState, DocumentLifecycleState)               \
  STRUCT(InvalidLifecycleTransition)

namespace document_library_error {

// Hand-declared because it has two named fields; it must live in document_library_error under
// exactly the name the list uses, since the alternative list qualifies every entry with that
// namespace. Its debug form is `FieldCandidateTextBlockMissing { field_ref: ..., text_block_ref:
// ... }`.
struct FieldCandidateTextBlockMissing {
  std::string field_ref;
  std::string text_block_ref;
  friend bool operator==(const FieldCandidateTextBlockMissing&, const FieldCandidateTextBlockMissing&) = default;
};
constexpr auto describe(b::Tag<FieldCandidateTextBlockMissing>) {
  using R = FieldCandidateTextBlockMissing;
  return b::record<R>("FieldCandidateTextBlockMissing", b::field("field_ref", &R::field_ref),
                      b::field("text_block_ref", &R::text_block_ref));
}

// Carries the version's own logical document id and the record's, so the report shows both sides
// of the mismatch for the named version.
struct VersionLogicalDocumentMismatch {
  DocumentVersionId version_id;
  LogicalDocumentId version_logical_document_id;
  LogicalDocumentId record_logical_document_id;
  friend bool operator==(const VersionLogicalDocumentMismatch&, const VersionLogicalDocumentMismatch&) = default;
};
constexpr auto describe(b::Tag<VersionLogicalDocumentMismatch>) {
  using R = VersionLogicalDocumentMismatch;
  return b::record<R>("VersionLogicalDocumentMismatch", b::field("version_id", &R::version_id),
                      b::field("version_logical_document_id", &R::version_logical_document_id),
                      b::field("record_logical_document_id", &R::record_logical_document_id));
}

// Pairs the version with the source reference it names, using the typed ids rather than the plain
// strings of FieldCandidateTextBlockMissing.
struct VersionSourceRefMissing {
  DocumentVersionId version_id;
  DocumentSourceRef source_ref;
  friend bool operator==(const VersionSourceRefMissing&, const VersionSourceRefMissing&) = default;
};
constexpr auto describe(b::Tag<VersionSourceRefMissing>) {
  using R = VersionSourceRefMissing;
  return b::record<R>("VersionSourceRefMissing", b::field("version_id", &R::version_id),
                      b::field("source_ref", &R::source_ref));
}

// Same shape as VersionSourceRefMissing, with an evidence reference in place of a source
// reference.
struct VersionEvidenceRefMissing {
  DocumentVersionId version_id;
  DocumentEvidenceRef evidence_ref;
  friend bool operator==(const VersionEvidenceRefMissing&, const VersionEvidenceRefMissing&) = default;
};
constexpr auto describe(b::Tag<VersionEvidenceRefMissing>) {
  using R = VersionEvidenceRefMissing;
  return b::record<R>("VersionEvidenceRefMissing", b::field("version_id", &R::version_id),
                      b::field("evidence_ref", &R::evidence_ref));
}

struct InvalidLifecycleTransition {
  // Both ends default to IntakeStaged, so a default-constructed value reads as a transition from
  // IntakeStaged to IntakeStaged.
  DocumentLifecycleState from = DocumentLifecycleState::IntakeStaged;
  DocumentLifecycleState to = DocumentLifecycleState::IntakeStaged;
  friend bool operator==(const InvalidLifecycleTransition&, const InvalidLifecycleTransition&) = default;
};
constexpr auto describe(b::Tag<InvalidLifecycleTransition>) {
  using R = InvalidLifecycleTransition;
  return b::record<R>("InvalidLifecycleTransition", b::field("from", &R::from), b::field("to", &R::to));
}

// These adapters turn each UNIT entry into a struct with defaulted equality and a `Name` debug
// form, and each TUPLE entry into a struct with one `value` field and a `Name(value)` debug form.
#define VANDRELS_DECLARE_UNIT(Name) VANDRELS_UNIT_ALT(Name)
#define VANDRELS_DECLARE_TUPLE(Name, Type) VANDRELS_TUPLE_ALT(Name, Type)
// Expands to nothing: the five STRUCT entries are defined above, and defining them again here
// would be a redefinition error.
#define VANDRELS_DECLARE_STRUCT(Name)
// Declares the 62 UNIT and TUPLE alternatives, each followed by its describe overload in the same
// namespace.
VANDRELS_DOCUMENT_LIBRARY_ERRORS(VANDRELS_DECLARE_UNIT, VANDRELS_DECLARE_TUPLE, VANDRELS_DECLARE_STRUCT)
#undef VANDRELS_DECLARE_UNIT
#undef VANDRELS_DECLARE_TUPLE
#undef VANDRELS_DECLARE_STRUCT

}  // namespace document_library_error

// The variadic parameter lets one macro take both the one-argument UNIT and STRUCT calls and the
// two-argument TUPLE calls, keeping only the name. Each expansion ends in a comma, so the list
// leaves a trailing comma that the closing `void` absorbs; VariantOfList drops that `void`,
// leaving exactly the 67 alternatives.
#define VANDRELS_ALT_TYPE(Name, ...) document_library_error::Name,
struct DocumentLibraryValidationError
    : detail::VariantOf<VANDRELS_DOCUMENT_LIBRARY_ERRORS(VANDRELS_ALT_TYPE, VANDRELS_ALT_TYPE, VANDRELS_ALT_TYPE) void> {
  using variant::variant;
  friend bool operator==(const DocumentLibraryValidationError&, const DocumentLibraryValidationError&) = default;
  // Returns the index of the active alternative: BlankRecordId gives 0, ConfidenceOutOfRange gives
  // 28 and InvalidLifecycleTransition gives 66. Because the code is positional, a new error keeps
  // older codes only when added at the end of the list; inserting or reordering entries shifts
  // every later code.
  std::uint32_t code() const { return code_of(*this); }
};
#undef VANDRELS_ALT_TYPE

// Stringizes each name with a trailing comma, which a braced initializer accepts; std::to_array
// then deduces a 67-element array, and describe_variant's static_assert stops the build if that
// count differs from the number of alternatives.
#define VANDRELS_ALT_NAME(Name, ...) #Name,
constexpr auto describe(b::Tag<DocumentLibraryValidationError>) {
  return describe_variant<DocumentLibraryValidationError>(
      "DocumentLibraryValidationError",
      std::to_array<std::string_view>(
          {VANDRELS_DOCUMENT_LIBRARY_ERRORS(VANDRELS_ALT_NAME, VANDRELS_ALT_NAME, VANDRELS_ALT_NAME)}));
}
#undef VANDRELS_ALT_NAME

}  // namespace vandrels::contracts
