#pragma once
// The Review packet: the only road to a canonical change of a workspace. A producer stages a set
// of proposed changes, a person reviews them, and only an explicit apply writes them. This
// header holds the packet record with all its parts, the validators every packet and proposal
// must pass, the single constructor of a packet and the packet's status machine. Nothing here
// performs input or output or keeps state.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/contracts/common.hpp"
#include "vandrels/contracts/conflict.hpp"
#include "vandrels/contracts/qms.hpp"
#include "vandrels/contracts/tabular.hpp"

namespace vandrels::contracts {

// ---- enumerations ----------------------------------------------------------------------------------

// Applied and Discarded are terminal.
enum class PacketStatus : std::uint8_t {
  Draft,
  ReadyForReview,
  ChangesRequested,
  Approved,
  PartiallyApplied,
  Applied,
  Discarded,
  Blocked,
  AgentRevising,
};
constexpr auto describe(b::Tag<PacketStatus>) {
  return b::enumeration<PacketStatus>("PacketStatus", "Draft", "ReadyForReview", "ChangesRequested", "Approved",
                                      "PartiallyApplied", "Applied", "Discarded", "Blocked", "AgentRevising")
      .rule(b::Rename::SnakeCase);
}

enum class StructuredKind : std::uint8_t { ContextFact, Task, Artifact, Finding, OpenQuestion };
constexpr auto describe(b::Tag<StructuredKind>) {
  return b::enumeration<StructuredKind>("StructuredKind", "ContextFact", "Task", "Artifact", "Finding", "OpenQuestion");
}

enum class ConnectorAction : std::uint8_t { EmailSend, EmailSaveDraft, CalendarCreateEvent };
constexpr auto describe(b::Tag<ConnectorAction>) {
  return b::enumeration<ConnectorAction>("ConnectorAction", "EmailSend", "EmailSaveDraft", "CalendarCreateEvent");
}

// A group of kind k admits targets of class k only; Mixed admits every class.
enum class ChangeGroupKind : std::uint8_t { Files, Context, Tasks, Artifacts, Findings, ConnectorSends, Mixed };
constexpr auto describe(b::Tag<ChangeGroupKind>) {
  return b::enumeration<ChangeGroupKind>("ChangeGroupKind", "Files", "Context", "Tasks", "Artifacts", "Findings",
                                         "ConnectorSends", "Mixed");
}
constexpr bool admits(ChangeGroupKind kind, std::uint8_t target_class) {
  return kind == ChangeGroupKind::Mixed || static_cast<std::uint8_t>(kind) == target_class;
}

enum class PackageLifecycleAction : std::uint8_t { Install, Switch, Upgrade, Rollback };
constexpr auto describe(b::Tag<PackageLifecycleAction>) {
  return b::enumeration<PackageLifecycleAction>("PackageLifecycleAction", "Install", "Switch", "Upgrade", "Rollback")
      .rule(b::Rename::Lowercase);
}

// The kind of member a package affects.
enum class PackKind : std::uint8_t { Vocabulary, Compliance, Vandrel, Connector, Vertical };
constexpr auto describe(b::Tag<PackKind>) {
  return b::enumeration<PackKind>("PackKind", "Vocabulary", "Compliance", "Vandrel", "Connector", "Vertical")
      .rule(b::Rename::Lowercase);
}

enum class CheckStatus : std::uint8_t { Passed, Failed, NeedsHumanCheckoff };
constexpr auto describe(b::Tag<CheckStatus>) {
  return b::enumeration<CheckStatus>("CheckStatus", "Passed", "Failed", "NeedsHumanCheckoff").rule(b::Rename::SnakeCase);
}

// ---- the error -----------------------------------------------------------------------------------

// Positions are fixed: the command layer maps them to command errors (in brackets below).
namespace review_packet_error {
VANDRELS_TUPLE_ALT(NotFound, std::string)  // 0 [not found]
VANDRELS_UNIT_ALT(GateBlocked)              // 1 [gate blocked]
struct BaseMoved {                          // 2 [base moved]
  std::string expected;
  std::string actual;
  friend bool operator==(const BaseMoved&, const BaseMoved&) = default;
};
constexpr auto describe(b::Tag<BaseMoved>) {
  return b::record<BaseMoved>("BaseMoved", b::field("expected", &BaseMoved::expected), b::field("actual", &BaseMoved::actual));
}
VANDRELS_TUPLE_ALT(Conflict, std::vector<std::string>)  // 3 [conflict]: the conflict ids
VANDRELS_TUPLE_ALT(ProposalCheck, std::string)          // 4 [gate blocked]: the refusal message
VANDRELS_UNIT_ALT(Forbidden)                            // 5 [forbidden]
VANDRELS_TUPLE_ALT(GroupTitleBlank, std::string)        // 6 to 9 [gate blocked]: the group id
VANDRELS_TUPLE_ALT(GroupSummaryBlank, std::string)
VANDRELS_TUPLE_ALT(GroupEmpty, std::string)
VANDRELS_TUPLE_ALT(GroupWithoutTargets, std::string)
struct TargetNotAllowed {  // 10 [gate blocked]
  std::string group_id;
  std::uint8_t target_class = 0;
  ChangeGroupKind group_kind = ChangeGroupKind::Files;
  friend bool operator==(const TargetNotAllowed&, const TargetNotAllowed&) = default;
};
constexpr auto describe(b::Tag<TargetNotAllowed>) {
  return b::record<TargetNotAllowed>("TargetNotAllowed", b::field("group_id", &TargetNotAllowed::group_id),
                                     b::field("target_class", &TargetNotAllowed::target_class),
                                     b::field("group_kind", &TargetNotAllowed::group_kind));
}
VANDRELS_UNIT_ALT(MissingBaseCheckpoint)  // 11 to 14 [gate blocked]
VANDRELS_UNIT_ALT(NoChangeGroups)
VANDRELS_UNIT_ALT(MissingCreatedAt)
VANDRELS_UNIT_ALT(MissingAuditRef)
// 15 [forbidden]: the managed writeback refuses a batch (blank or finished token, empty batch,
// a batch already running under the token).
VANDRELS_UNIT_ALT(WritebackRefused)
// 16 [gate blocked]: a proposal kind the operation cannot take (storing a text proposal, say).
VANDRELS_UNIT_ALT(UnsupportedProposal)
// 17 [gate blocked]: the status machine refused the action; carries the refusal's debug form.
VANDRELS_TUPLE_ALT(ActionRefused, std::string)
VANDRELS_TUPLE_ALT(Store, StoreError)  // 18 [internal, "store error: " and the message]
}  // namespace review_packet_error

struct ReviewPacketError
    : std::variant<review_packet_error::NotFound, review_packet_error::GateBlocked, review_packet_error::BaseMoved,
                   review_packet_error::Conflict, review_packet_error::ProposalCheck, review_packet_error::Forbidden,
                   review_packet_error::GroupTitleBlank, review_packet_error::GroupSummaryBlank,
                   review_packet_error::GroupEmpty, review_packet_error::GroupWithoutTargets,
                   review_packet_error::TargetNotAllowed, review_packet_error::MissingBaseCheckpoint,
                   review_packet_error::NoChangeGroups, review_packet_error::MissingCreatedAt,
                   review_packet_error::MissingAuditRef, review_packet_error::WritebackRefused,
                   review_packet_error::UnsupportedProposal, review_packet_error::ActionRefused,
                   review_packet_error::Store> {
  using variant::variant;
  friend bool operator==(const ReviewPacketError&, const ReviewPacketError&) = default;
  std::uint32_t code() const { return code_of(*this); }
};
constexpr auto describe(b::Tag<ReviewPacketError>) {
  namespace e = review_packet_error;
  return b::variant_of<ReviewPacketError, e::NotFound, e::GateBlocked, e::BaseMoved, e::Conflict, e::ProposalCheck,
                       e::Forbidden, e::GroupTitleBlank, e::GroupSummaryBlank, e::GroupEmpty, e::GroupWithoutTargets,
                       e::TargetNotAllowed, e::MissingBaseCheckpoint, e::NoChangeGroups, e::MissingCreatedAt,
                       e::MissingAuditRef, e::WritebackRefused, e::UnsupportedProposal, e::ActionRefused, e::Store>(
      "ReviewPacketError", "NotFound", "GateBlocked", "BaseMoved", "Conflict", "ProposalCheck", "Forbidden",
      "GroupTitleBlank", "GroupSummaryBlank", "GroupEmpty", "GroupWithoutTargets", "TargetNotAllowed",
      "MissingBaseCheckpoint", "NoChangeGroups", "MissingCreatedAt", "MissingAuditRef", "WritebackRefused",
      "UnsupportedProposal", "ActionRefused", "Store");
}

using PacketResult = std::expected<void, ReviewPacketError>;

// A proposal-check refusal whose message is `context`, ": " and the debug form of the quality
// error, for example "qms proposal evidence: BlankEvidenceRef".
ReviewPacketError qms_validation_error(std::string_view context, const QmsValidationError& error);

// ---- packet source -------------------------------------------------------------------------------

namespace packet_source {
struct AgentRun {
  RunId run_id;
  AdapterId adapter_id;
  friend bool operator==(const AgentRun&, const AgentRun&) = default;
};
constexpr auto describe(b::Tag<AgentRun>) {
  return b::record<AgentRun>("AgentRun", b::field("run_id", &AgentRun::run_id), b::field("adapter_id", &AgentRun::adapter_id));
}
// A run of a published vandrel, pinned to its version.
struct VandrelRun {
  RunId run_id;
  std::string vandrel_id;
  Semver version;
  friend bool operator==(const VandrelRun&, const VandrelRun&) = default;
};
constexpr auto describe(b::Tag<VandrelRun>) {
  return b::record<VandrelRun>("VandrelRun", b::field("run_id", &VandrelRun::run_id),
                               b::field("vandrel_id", &VandrelRun::vandrel_id), b::field("version", &VandrelRun::version));
}
VANDRELS_TUPLE_ALT(TabularGrid, GridId)
VANDRELS_TUPLE_ALT(DocxReimport, std::string)   // the re-imported document's reference
VANDRELS_TUPLE_ALT(StudioPublish, std::string)  // the Studio candidate's id
struct Package {
  PackageLifecycleAction action = PackageLifecycleAction::Install;
  std::string package_id;
  std::string content_hash;
  friend bool operator==(const Package&, const Package&) = default;
};
constexpr auto describe(b::Tag<Package>) {
  return b::record<Package>("Package", b::field("action", &Package::action), b::field("package_id", &Package::package_id),
                            b::field("content_hash", &Package::content_hash));
}
VANDRELS_TUPLE_ALT(Handoff, std::string)         // the handoff bundle's id
VANDRELS_TUPLE_ALT(ImportMetadata, std::string)  // the import metadata candidate's id
}  // namespace packet_source

// Which producer staged a packet.
struct PacketSource : std::variant<packet_source::AgentRun, packet_source::VandrelRun, packet_source::TabularGrid,
                                   packet_source::DocxReimport, packet_source::StudioPublish, packet_source::Package,
                                   packet_source::Handoff, packet_source::ImportMetadata> {
  using variant::variant;
  friend bool operator==(const PacketSource&, const PacketSource&) = default;
};
constexpr auto describe(b::Tag<PacketSource>) {
  namespace s = packet_source;
  return b::variant_of<PacketSource, s::AgentRun, s::VandrelRun, s::TabularGrid, s::DocxReimport, s::StudioPublish,
                       s::Package, s::Handoff, s::ImportMetadata>("PacketSource", "AgentRun", "VandrelRun", "TabularGrid",
                                                                  "DocxReimport", "StudioPublish", "Package", "Handoff",
                                                                  "ImportMetadata");
}

// ---- change groups -----------------------------------------------------------------------------------

namespace change_target {
VANDRELS_TUPLE_ALT(File, WorkspaceRelPath)
VANDRELS_TUPLE_ALT(Structured, StructuredKind)
VANDRELS_TUPLE_ALT(Artifact, std::string)
VANDRELS_TUPLE_ALT(Finding, std::string)
struct Connector {
  std::string connector_id;
  std::string destination;
  ConnectorAction action = ConnectorAction::EmailSend;
  friend bool operator==(const Connector&, const Connector&) = default;
};
constexpr auto describe(b::Tag<Connector>) {
  return b::record<Connector>("Connector", b::field("connector_id", &Connector::connector_id),
                              b::field("destination", &Connector::destination), b::field("action", &Connector::action));
}
}  // namespace change_target

// What one change touches.
struct ChangeTarget : std::variant<change_target::File, change_target::Structured, change_target::Artifact,
                                   change_target::Finding, change_target::Connector> {
  using variant::variant;
  friend bool operator==(const ChangeTarget&, const ChangeTarget&) = default;

  // 0 file, 1 context fact or open question, 2 task, 3 artifact, 4 finding, 5 connector: the
  // class is what the group kind admits, so structured artifacts and findings share the classes
  // of artifact and finding targets.
  std::uint8_t target_class() const;
  // The form stored in a group's target list: the path, "structured:ContextFact",
  // "artifact:<id>", "finding:<id>", "connector:<id>:<destination>:EmailSend".
  std::string text_form() const;
};
constexpr auto describe(b::Tag<ChangeTarget>) {
  namespace t = change_target;
  return b::variant_of<ChangeTarget, t::File, t::Structured, t::Artifact, t::Finding, t::Connector>(
      "ChangeTarget", "File", "Structured", "Artifact", "Finding", "Connector");
}

// A reviewable unit; apply takes all groups of a packet or a selection of them.
struct ChangeGroup {
  std::string id;
  std::vector<ChangeTarget> targets;
  std::string title;
  std::string summary;
  std::uint32_t change_count = 0;
  ChangeGroupKind kind = ChangeGroupKind::Files;

  PacketResult validate() const;
  friend bool operator==(const ChangeGroup&, const ChangeGroup&) = default;
};
constexpr auto describe(b::Tag<ChangeGroup>) {
  using R = ChangeGroup;
  return b::record<R>("ChangeGroup", b::field("id", &R::id), b::field("targets", &R::targets), b::field("title", &R::title),
                      b::field("summary", &R::summary), b::field("change_count", &R::change_count),
                      b::field("kind", &R::kind));
}

// ---- evidence and checks -------------------------------------------------------------------------

struct EvidenceRef {
  CitationId citation;
  std::string locator;
  friend bool operator==(const EvidenceRef&, const EvidenceRef&) = default;
};
constexpr auto describe(b::Tag<EvidenceRef>) {
  return b::record<EvidenceRef>("EvidenceRef", b::field("citation", &EvidenceRef::citation),
                                b::field("locator", &EvidenceRef::locator));
}

struct CheckResult {
  std::string name;
  std::string detail;
  CheckStatus status = CheckStatus::NeedsHumanCheckoff;
  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};
constexpr auto describe(b::Tag<CheckResult>) {
  return b::record<CheckResult>("CheckResult", b::field("name", &CheckResult::name), b::field("detail", &CheckResult::detail),
                                b::field("status", &CheckResult::status));
}

// Carried unchanged by the contracts.
struct ApprovalRecord {
  std::string actor_id;
  Role role = Role::Viewer;
  std::int64_t approved_at = 0;  // Unix milliseconds
  std::string note;
  friend bool operator==(const ApprovalRecord&, const ApprovalRecord&) = default;
};
constexpr auto describe(b::Tag<ApprovalRecord>) {
  using R = ApprovalRecord;
  return b::record<R>("ApprovalRecord", b::field("actor_id", &R::actor_id), b::field("role", &R::role),
                      b::field("approved_at", &R::approved_at), b::field("note", &R::note));
}

// ---- patch sets ------------------------------------------------------------------------------------

// Line numbers are 1-based. The Review packets subsystem replaces the whole file with the hunk's
// `new_text`, so a staged file patch carries exactly one hunk.
struct Hunk {
  std::uint32_t old_start = 1;
  std::uint32_t old_len = 0;
  std::uint32_t new_start = 1;
  std::uint32_t new_len = 0;
  std::string new_text;
  friend bool operator==(const Hunk&, const Hunk&) = default;
};
constexpr auto describe(b::Tag<Hunk>) {
  return b::record<Hunk>("Hunk", b::field("old_start", &Hunk::old_start), b::field("old_len", &Hunk::old_len),
                         b::field("new_start", &Hunk::new_start), b::field("new_len", &Hunk::new_len),
                         b::field("new_text", &Hunk::new_text));
}

struct FilePatch {
  WorkspaceRelPath path;
  std::string before_hash;  // the content hash of the file the patch was computed against
  std::vector<Hunk> hunks;
  friend bool operator==(const FilePatch&, const FilePatch&) = default;
};
constexpr auto describe(b::Tag<FilePatch>) {
  return b::record<FilePatch>("FilePatch", b::field("path", &FilePatch::path), b::field("before_hash", &FilePatch::before_hash),
                              b::field("hunks", &FilePatch::hunks));
}

struct StructuredWrite {
  StructuredKind kind = StructuredKind::ContextFact;
  std::string rendered;
  std::string citation;
  friend bool operator==(const StructuredWrite&, const StructuredWrite&) = default;
};
constexpr auto describe(b::Tag<StructuredWrite>) {
  return b::record<StructuredWrite>("StructuredWrite", b::field("kind", &StructuredWrite::kind),
                                    b::field("rendered", &StructuredWrite::rendered),
                                    b::field("citation", &StructuredWrite::citation));
}

// ---- package lifecycle -----------------------------------------------------------------------------

namespace publisher_verification {
VANDRELS_UNIT_ALT(Verified)
VANDRELS_UNIT_ALT(Unverified)
struct Quarantined {
  std::string reason;
  friend bool operator==(const Quarantined&, const Quarantined&) = default;
};
constexpr auto describe(b::Tag<Quarantined>) {
  return b::record<Quarantined>("Quarantined", b::field("reason", &Quarantined::reason));
}
}  // namespace publisher_verification

struct PublisherVerification : std::variant<publisher_verification::Verified, publisher_verification::Unverified,
                                            publisher_verification::Quarantined> {
  using variant::variant;
  friend bool operator==(const PublisherVerification&, const PublisherVerification&) = default;
};
constexpr auto describe(b::Tag<PublisherVerification>) {
  namespace v = publisher_verification;
  return b::variant_of<PublisherVerification, v::Verified, v::Unverified, v::Quarantined>("PublisherVerification", "Verified",
                                                                                         "Unverified", "Quarantined")
      .tagged(b::Tagging::Internal, "status")
      .rule(b::Rename::SnakeCase);
}

struct PackageLifecycleProposal {
  PackageLifecycleAction action = PackageLifecycleAction::Install;
  std::string package_id;
  Semver target_version;
  std::optional<Semver> previous_version;
  std::string publisher;
  PublisherVerification publisher_verification;
  std::string content_hash;
  std::vector<PackKind> affected_members;
  std::vector<std::string> capability_requirements;
  std::vector<std::string> retention_requirements;
  std::string changelog;
  friend bool operator==(const PackageLifecycleProposal&, const PackageLifecycleProposal&) = default;
};
constexpr auto describe(b::Tag<PackageLifecycleProposal>) {
  using R = PackageLifecycleProposal;
  return b::record<R>("PackageLifecycleProposal", b::field("action", &R::action), b::field("package_id", &R::package_id),
                      b::field("target_version", &R::target_version), b::field("previous_version", &R::previous_version),
                      b::field("publisher", &R::publisher), b::field("publisher_verification", &R::publisher_verification),
                      b::field("content_hash", &R::content_hash), b::field("affected_members", &R::affected_members),
                      b::field("capability_requirements", &R::capability_requirements),
                      b::field("retention_requirements", &R::retention_requirements), b::field("changelog", &R::changelog));
}

// ---- tabular grid proposals ----------------------------------------------------------------------

struct TabularCitationProvenance {
  CitationId citation;
  VaultDocId vault_doc;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> segment;
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;  // strictly after char_start
  std::string verbatim_quote;
  std::string locator;
  friend bool operator==(const TabularCitationProvenance&, const TabularCitationProvenance&) = default;
};
constexpr auto describe(b::Tag<TabularCitationProvenance>) {
  using R = TabularCitationProvenance;
  return b::record<R>("TabularCitationProvenance", b::field("citation", &R::citation), b::field("vault_doc", &R::vault_doc),
                      b::field("page", &R::page), b::field("segment", &R::segment), b::field("char_start", &R::char_start),
                      b::field("char_end", &R::char_end), b::field("verbatim_quote", &R::verbatim_quote),
                      b::field("locator", &R::locator));
}

struct TabularCellProvenance {
  std::string source_hash;
  std::optional<std::uint16_t> sureness_permille;  // at most 1000
  std::vector<TabularCitationProvenance> citations;

  // Every evidence reference must be backed by a citation with the same citation id and locator.
  PacketResult validate(std::span<const EvidenceRef> evidence) const;
  friend bool operator==(const TabularCellProvenance&, const TabularCellProvenance&) = default;
};
constexpr auto describe(b::Tag<TabularCellProvenance>) {
  using R = TabularCellProvenance;
  return b::record<R>("TabularCellProvenance", b::field("source_hash", &R::source_hash),
                      b::field("sureness_permille", &R::sureness_permille), b::field("citations", &R::citations));
}

struct TabularCellChange {
  std::string group;
  std::string row;
  ColumnId column;
  std::optional<CellValue> value;
  std::vector<EvidenceRef> evidence;
  TabularCellProvenance provenance;
  CellCheckoffState gate_status = CellCheckoffState::Pending;
  std::optional<std::string> verdict_ref;
  bool source_hash_current = false;  // the source still has the hash the cell was read from
  friend bool operator==(const TabularCellChange&, const TabularCellChange&) = default;
};
constexpr auto describe(b::Tag<TabularCellChange>) {
  using R = TabularCellChange;
  return b::record<R>("TabularCellChange", b::field("group", &R::group), b::field("row", &R::row),
                      b::field("column", &R::column), b::field("value", &R::value), b::field("evidence", &R::evidence),
                      b::field("provenance", &R::provenance), b::field("gate_status", &R::gate_status),
                      b::field("verdict_ref", &R::verdict_ref), b::field("source_hash_current", &R::source_hash_current));
}

struct TabularGridProposal {
  GridId grid;
  std::string base_checkpoint;
  std::vector<TabularCellChange> changes;
  LeaveGridReport gate_report;

  PacketResult validate() const;
  friend bool operator==(const TabularGridProposal&, const TabularGridProposal&) = default;
};
constexpr auto describe(b::Tag<TabularGridProposal>) {
  using R = TabularGridProposal;
  return b::record<R>("TabularGridProposal", b::field("grid", &R::grid), b::field("base_checkpoint", &R::base_checkpoint),
                      b::field("changes", &R::changes), b::field("gate_report", &R::gate_report));
}

// ---- connector sends and quality records -------------------------------------------------------------

struct ConnectorSendProposal {
  std::string connector_id;
  std::string account_ref;
  std::vector<std::string> recipients;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;
  std::string approval_ref;
  ConnectorAction action = ConnectorAction::EmailSend;

  PacketResult validate() const;
  friend bool operator==(const ConnectorSendProposal&, const ConnectorSendProposal&) = default;
};
constexpr auto describe(b::Tag<ConnectorSendProposal>) {
  using R = ConnectorSendProposal;
  return b::record<R>("ConnectorSendProposal", b::field("connector_id", &R::connector_id),
                      b::field("account_ref", &R::account_ref), b::field("recipients", &R::recipients),
                      b::field("subject", &R::subject), b::field("body", &R::body), b::field("attachments", &R::attachments),
                      b::field("approval_ref", &R::approval_ref), b::field("action", &R::action));
}

struct QmsRecordProposal {
  std::string target_record_id;
  QmsRecord proposed_record;
  QualityDecision decision;
  std::vector<QmsEvidenceRef> evidence_refs;
  std::vector<std::string> checks;  // names of packet checks
  std::vector<QmsPolicyRef> policy_refs;
  std::vector<QmsCheckoffRef> checkoff_refs;
  std::vector<QmsPolicyRule> policy_rules;

  PacketResult validate() const;
  friend bool operator==(const QmsRecordProposal&, const QmsRecordProposal&) = default;
};
constexpr auto describe(b::Tag<QmsRecordProposal>) {
  using R = QmsRecordProposal;
  return b::record<R>("QmsRecordProposal", b::field("target_record_id", &R::target_record_id),
                      b::field("proposed_record", &R::proposed_record), b::field("decision", &R::decision),
                      b::field("evidence_refs", &R::evidence_refs), b::field("checks", &R::checks),
                      b::field("policy_refs", &R::policy_refs), b::field("checkoff_refs", &R::checkoff_refs),
                      b::field("policy_rules", &R::policy_rules));
}

// ---- the proposal ------------------------------------------------------------------------------------

namespace proposal {
VANDRELS_TUPLE_ALT(Text, std::string)
struct PatchSet {
  std::vector<FilePatch> patches;
  std::vector<StructuredWrite> structured_writes;
  friend bool operator==(const PatchSet&, const PatchSet&) = default;
};
constexpr auto describe(b::Tag<PatchSet>) {
  return b::record<PatchSet>("PatchSet", b::field("patches", &PatchSet::patches),
                             b::field("structured_writes", &PatchSet::structured_writes));
}
VANDRELS_TUPLE_ALT(TabularGrid, TabularGridProposal)
VANDRELS_TUPLE_ALT(PackageLifecycle, PackageLifecycleProposal)
VANDRELS_TUPLE_ALT(ConnectorSend, ConnectorSendProposal)
VANDRELS_TUPLE_ALT(QmsRecord, QmsRecordProposal)
}  // namespace proposal

// The proposed change. Only patch sets, tabular grids and package lifecycles can be stored.
struct Proposal : std::variant<proposal::Text, proposal::PatchSet, proposal::TabularGrid, proposal::PackageLifecycle,
                               proposal::ConnectorSend, proposal::QmsRecord> {
  using variant::variant;
  friend bool operator==(const Proposal&, const Proposal&) = default;

  // The proposal's own rules, and for a quality record the packet checks it names.
  PacketResult validate_against_packet_checks(std::span<const CheckResult> checks) const;
};
constexpr auto describe(b::Tag<Proposal>) {
  namespace p = proposal;
  return b::variant_of<Proposal, p::Text, p::PatchSet, p::TabularGrid, p::PackageLifecycle, p::ConnectorSend, p::QmsRecord>(
      "Proposal", "Text", "PatchSet", "TabularGrid", "PackageLifecycle", "ConnectorSend", "QmsRecord");
}

// ---- apply token ---------------------------------------------------------------------------------

// The single-use token of one apply batch, minted and owned by the Review packets subsystem:
// the packet id, the pre-apply checkpoint id and "apply-<packet id>-<checkpoint id>".
struct ApplyToken {
  std::string packet_id;
  std::string checkpoint_id;
  std::string token;
  friend bool operator==(const ApplyToken&, const ApplyToken&) = default;
};
constexpr auto describe(b::Tag<ApplyToken>) {
  return b::record<ApplyToken>("ApplyToken", b::field("packet_id", &ApplyToken::packet_id),
                               b::field("checkpoint_id", &ApplyToken::checkpoint_id), b::field("token", &ApplyToken::token));
}

// ---- the packet ------------------------------------------------------------------------------------

struct ReviewPacket {
  PacketId id;
  PacketSource source;
  std::string base_checkpoint_id;
  Proposal proposal;
  std::vector<ChangeGroup> grouped_changes;
  std::vector<EvidenceRef> evidence;
  std::vector<CheckResult> checks;
  std::vector<ApprovalRecord> approvals;
  std::vector<ConflictObject> conflicts;
  std::string audit_ref;
  std::int64_t created_at = 0;  // Unix milliseconds
  std::uint32_t schema_version = 1;
  PacketStatus status = PacketStatus::Draft;
  friend bool operator==(const ReviewPacket&, const ReviewPacket&) = default;
};
constexpr auto describe(b::Tag<ReviewPacket>) {
  using R = ReviewPacket;
  return b::record<R>("ReviewPacket", b::field("id", &R::id), b::field("source", &R::source),
                      b::field("base_checkpoint_id", &R::base_checkpoint_id), b::field("proposal", &R::proposal),
                      b::field("grouped_changes", &R::grouped_changes), b::field("evidence", &R::evidence),
                      b::field("checks", &R::checks), b::field("approvals", &R::approvals),
                      b::field("conflicts", &R::conflicts), b::field("audit_ref", &R::audit_ref),
                      b::field("created_at", &R::created_at), b::field("schema_version", &R::schema_version),
                      b::field("status", &R::status));
}

// ---- construction ----------------------------------------------------------------------------------

// What a producer hands to the constructor. The producer chose the packet id, the group ids and
// the audit reference; nothing is generated, trimmed, sorted or deduplicated.
struct PacketProducerOutput {
  std::optional<std::int64_t> created_at;
  PacketId id;
  std::vector<ChangeGroup> grouped_changes;
  std::vector<EvidenceRef> evidence;
  std::vector<CheckResult> checks;
  std::vector<ApprovalRecord> approvals;
  std::vector<ConflictObject> conflicts;
  std::optional<std::string> base_checkpoint_id;
  std::optional<std::string> audit_ref;
  Proposal proposal;
  PacketSource source;
  friend bool operator==(const PacketProducerOutput&, const PacketProducerOutput&) = default;
};
constexpr auto describe(b::Tag<PacketProducerOutput>) {
  using R = PacketProducerOutput;
  return b::record<R>("PacketProducerOutput", b::field("created_at", &R::created_at), b::field("id", &R::id),
                      b::field("grouped_changes", &R::grouped_changes), b::field("evidence", &R::evidence),
                      b::field("checks", &R::checks), b::field("approvals", &R::approvals),
                      b::field("conflicts", &R::conflicts), b::field("base_checkpoint_id", &R::base_checkpoint_id),
                      b::field("audit_ref", &R::audit_ref), b::field("proposal", &R::proposal),
                      b::field("source", &R::source));
}

// The single constructor of a packet. Checks in order: at least one group, every group, the
// proposal against the checks, then the base checkpoint, creation time and audit reference are
// present. The packet is born Draft with schema version 1.
std::expected<ReviewPacket, ReviewPacketError> packet_from_producer_output(PacketProducerOutput output);

// ---- the status machine ----------------------------------------------------------------------------

enum class PacketAction : std::uint8_t { Approve, Apply, ApplySelected, RequestChanges, KeepDraft, Discard, AskRevise };
constexpr auto describe(b::Tag<PacketAction>) {
  return b::enumeration<PacketAction>("PacketAction", "Approve", "Apply", "ApplySelected", "RequestChanges", "KeepDraft",
                                      "Discard", "AskRevise");
}

struct PacketActor {
  std::string actor_id;
  Role role = Role::Viewer;
  friend bool operator==(const PacketActor&, const PacketActor&) = default;
};
constexpr auto describe(b::Tag<PacketActor>) {
  return b::record<PacketActor>("PacketActor", b::field("actor_id", &PacketActor::actor_id),
                                b::field("role", &PacketActor::role));
}

namespace packet_action_error {
VANDRELS_TUPLE_ALT(TerminalStatus, PacketStatus)
struct IllegalTransition {
  PacketStatus from = PacketStatus::Draft;
  PacketAction action = PacketAction::Approve;
  friend bool operator==(const IllegalTransition&, const IllegalTransition&) = default;
};
constexpr auto describe(b::Tag<IllegalTransition>) {
  return b::record<IllegalTransition>("IllegalTransition", b::field("from", &IllegalTransition::from),
                                      b::field("action", &IllegalTransition::action));
}
struct ActorNotPermitted {
  Role role = Role::Viewer;
  PacketAction action = PacketAction::Approve;
  friend bool operator==(const ActorNotPermitted&, const ActorNotPermitted&) = default;
};
constexpr auto describe(b::Tag<ActorNotPermitted>) {
  return b::record<ActorNotPermitted>("ActorNotPermitted", b::field("role", &ActorNotPermitted::role),
                                      b::field("action", &ActorNotPermitted::action));
}
VANDRELS_UNIT_ALT(PacketNotApplyable)
VANDRELS_UNIT_ALT(SelectionRequired)
VANDRELS_TUPLE_ALT(UnknownChangeGroups, std::vector<std::string>)
}  // namespace packet_action_error

struct PacketActionError
    : std::variant<packet_action_error::TerminalStatus, packet_action_error::IllegalTransition,
                   packet_action_error::ActorNotPermitted, packet_action_error::PacketNotApplyable,
                   packet_action_error::SelectionRequired, packet_action_error::UnknownChangeGroups> {
  using variant::variant;
  friend bool operator==(const PacketActionError&, const PacketActionError&) = default;
};
constexpr auto describe(b::Tag<PacketActionError>) {
  namespace e = packet_action_error;
  return b::variant_of<PacketActionError, e::TerminalStatus, e::IllegalTransition, e::ActorNotPermitted,
                       e::PacketNotApplyable, e::SelectionRequired, e::UnknownChangeGroups>(
      "PacketActionError", "TerminalStatus", "IllegalTransition", "ActorNotPermitted", "PacketNotApplyable",
      "SelectionRequired", "UnknownChangeGroups");
}

// When `allowed` is true, `blocked_by` is absent and `next_status` present. A refusal by role,
// selection, conflicts or checks still names the status the action would have led to.
struct PacketActionState {
  PacketAction action = PacketAction::Approve;
  bool allowed = false;
  std::optional<PacketStatus> next_status;
  std::optional<PacketActionError> blocked_by;
  friend bool operator==(const PacketActionState&, const PacketActionState&) = default;
};
constexpr auto describe(b::Tag<PacketActionState>) {
  using R = PacketActionState;
  return b::record<R>("PacketActionState", b::field("action", &R::action), b::field("allowed", &R::allowed),
                      b::field("next_status", &R::next_status), b::field("blocked_by", &R::blocked_by));
}

// Whether `actor` may take `action` on `packet` now, and where it leads. Never fails: a refusal
// is a result with `allowed` false and exactly one reason. The selection (change-group ids) is
// read only for ApplySelected.
PacketActionState packet_action_state(const ReviewPacket& packet, PacketAction action, const PacketActor& actor,
                                      std::span<const std::string> selection);

}  // namespace vandrels::contracts
