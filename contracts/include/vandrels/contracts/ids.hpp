#pragma once
// Identifiers and the smallest shared values. Identifiers wrap one text and validate nothing:
// the validators that use them refuse blank or malformed ones. Their display form is the bare
// text (callers turn ids into map keys, file-name parts and column values by it); their debug
// form is `RunId("r-1")`.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/base/record.hpp"

namespace vandrels::contracts {

namespace b = vandrels::base;

template <class Self>
struct TextId {
  std::string value;

  TextId() = default;
  explicit TextId(std::string text) : value(std::move(text)) {}
  explicit TextId(std::string_view text) : value(text) {}
  explicit TextId(const char* text) : value(text) {}

  const std::string& text() const { return value; }
  // The display form: the wrapped text, unchanged.
  const std::string& display() const { return value; }

  friend bool operator==(const TextId&, const TextId&) = default;
  friend auto operator<=>(const TextId&, const TextId&) = default;
};

#define VANDRELS_TEXT_ID(Name)                                                  \
  struct Name : TextId<Name> {                                                  \
    using TextId::TextId;                                                       \
  };                                                                            \
  constexpr auto describe(b::Tag<Name>) { return b::newtype<Name>(#Name, &Name::value); }

VANDRELS_TEXT_ID(WorkspaceId)
VANDRELS_TEXT_ID(RunId)
VANDRELS_TEXT_ID(PacketId)
VANDRELS_TEXT_ID(ThreadId)
VANDRELS_TEXT_ID(AdapterId)
VANDRELS_TEXT_ID(EndpointId)
VANDRELS_TEXT_ID(InferenceRequestId)
VANDRELS_TEXT_ID(DeviceId)
VANDRELS_TEXT_ID(CitationId)
VANDRELS_TEXT_ID(ColumnId)
VANDRELS_TEXT_ID(AuditEventId)
VANDRELS_TEXT_ID(TenantId)

// The debug form of any identifier: `Name("text")`.
template <class Id>
std::string debug_form(const Id& id) {
  return b::debug_string(id);
}

// The role of an actor in a workspace.
enum class Role : std::uint8_t { Viewer, Reviewer, Editor, Owner };
constexpr auto describe(b::Tag<Role>) { return b::enumeration<Role>("Role", "Viewer", "Reviewer", "Editor", "Owner"); }

// A release version; its text form is "major.minor.patch".
struct Semver {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend bool operator==(const Semver&, const Semver&) = default;
  friend auto operator<=>(const Semver&, const Semver&) = default;
};
constexpr auto describe(b::Tag<Semver>) {
  return b::record<Semver>("Semver", b::field("major", &Semver::major), b::field("minor", &Semver::minor),
                           b::field("patch", &Semver::patch));
}
std::string display(const Semver& version);

// The error of a store operation. Displays as "store error: " and the message.
struct StoreError {
  std::string message;
};
constexpr auto describe(b::Tag<StoreError>) { return b::record<StoreError>("StoreError", b::field("message", &StoreError::message)); }
std::string display(const StoreError& error);

// The kind of a version-store operation. The names are a stored format (operation log,
// save-point records): exact in every letter.
enum class OpKind : std::uint8_t {
  Import,
  AgentRun,
  VandrelRun,
  ApplyPacket,
  PartialApplyPacket,
  Restore,
  Writeback,
  ManualEdit,
  GridColumnRun,
  GridCellConfirm,
  PackageInstall,
  ManualArchive,
  ArchiveOnFinish,
  CloseOut,
};
constexpr auto describe(b::Tag<OpKind>) {
  return b::enumeration<OpKind>("OpKind", "Import", "AgentRun", "VandrelRun", "ApplyPacket", "PartialApplyPacket", "Restore",
                                "Writeback", "ManualEdit", "GridColumnRun", "GridCellConfirm", "PackageInstall", "ManualArchive",
                                "ArchiveOnFinish", "CloseOut")
      .rule(b::Rename::None);
}
// The text form of an operation kind (its variant name), and its parse.
std::string_view op_kind_name(OpKind kind);
std::optional<OpKind> op_kind_from_name(std::string_view name);

}  // namespace vandrels::contracts
