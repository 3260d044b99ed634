/*
 * Each type here is paired with a constexpr describe overload taking b::Tag of that type, which
 * gives the base record library the type's name and its fields, alternatives or enumerators. The
 * two error types are variants whose alternatives are small structs: empty ones are described as
 * records, and one-field ones as newtypes. DraftGenerationErrorDto nests inside IpcErrorDto
 * through the DraftGeneration alternative. IpcErrorDto adds static factories and an is<Alt>()
 * check so callers rarely touch std::variant directly. UiStateDto, EmptyResp, SemverDto and
 * VandrelVersionRefDto are plain described values shared by many responses.
 */
#pragma once
// The shared vocabulary of every command's outcome: the command error, the UI state that every
// response carries, the response with nothing else, and the version triple.

#include <cstdint>
#include <string>
#include <variant>

#include "vandrels/base/record.hpp"

namespace vandrels::desktop::ipc {

namespace b = vandrels::base;

// ---- DraftGenerationErrorDto ----

namespace draft_error {
struct UnsupportedTaskType {
  std::string value;
};
// A newtype describes a one-field wrapper through its single member pointer; the empty
// alternatives below are records with no fields.
constexpr auto describe(b::Tag<UnsupportedTaskType>) { return b::newtype<UnsupportedTaskType>("UnsupportedTaskType", &UnsupportedTaskType::value); }
struct MissingSections {};
constexpr auto describe(b::Tag<MissingSections>) { return b::record<MissingSections>("MissingSections"); }
struct MissingModelId {};
constexpr auto describe(b::Tag<MissingModelId>) { return b::record<MissingModelId>("MissingModelId"); }
struct UnknownSectionSpec {
  std::string value;
};
constexpr auto describe(b::Tag<UnknownSectionSpec>) { return b::newtype<UnknownSectionSpec>("UnknownSectionSpec", &UnknownSectionSpec::value); }
}  // namespace draft_error

// Inheriting the variant's constructors lets any single alternative convert implicitly into the
// error, so returning a bare alternative where this type is expected compiles.
struct DraftGenerationErrorDto
    : std::variant<draft_error::UnsupportedTaskType, draft_error::MissingSections, draft_error::MissingModelId,
                   draft_error::UnknownSectionSpec> {
  using variant::variant;
};
constexpr auto describe(b::Tag<DraftGenerationErrorDto>) {
  using namespace draft_error;
  // Keep the name strings in the same order as the alternatives in the type list. With adjacent
  // tagging, the tag goes under "kind" and any carried content under "value".
  return b::variant_of<DraftGenerationErrorDto, UnsupportedTaskType, MissingSections, MissingModelId, UnknownSectionSpec>(
             "DraftGenerationErrorDto", "UnsupportedTaskType", "MissingSections", "MissingModelId", "UnknownSectionSpec")
      .tagged(b::Tagging::Adjacent, "kind", "value");
}

// ---- IpcErrorDto ----

namespace ipc_error {
struct NotFound {};
constexpr auto describe(b::Tag<NotFound>) { return b::record<NotFound>("NotFound"); }
struct Forbidden {};
constexpr auto describe(b::Tag<Forbidden>) { return b::record<Forbidden>("Forbidden"); }
struct GateBlocked {};
constexpr auto describe(b::Tag<GateBlocked>) { return b::record<GateBlocked>("GateBlocked"); }
struct DraftGeneration {
  DraftGenerationErrorDto error;
};
// Wraps the whole draft error so a drafting failure travels inside the command error rather than
// as a separate type.
constexpr auto describe(b::Tag<DraftGeneration>) { return b::newtype<DraftGeneration>("DraftGeneration", &DraftGeneration::error); }
struct Conflict {};
constexpr auto describe(b::Tag<Conflict>) { return b::record<Conflict>("Conflict"); }
struct BaseMoved {};
constexpr auto describe(b::Tag<BaseMoved>) { return b::record<BaseMoved>("BaseMoved"); }
struct Stale {};
constexpr auto describe(b::Tag<Stale>) { return b::record<Stale>("Stale"); }
struct Internal {
  std::string message;
};
constexpr auto describe(b::Tag<Internal>) { return b::newtype<Internal>("Internal", &Internal::message); }
}  // namespace ipc_error

// The error of every command. Variant positions are fixed (0 NotFound ... 7 Internal).
struct IpcErrorDto : std::variant<ipc_error::NotFound, ipc_error::Forbidden, ipc_error::GateBlocked, ipc_error::DraftGeneration,
                                  ipc_error::Conflict, ipc_error::BaseMoved, ipc_error::Stale, ipc_error::Internal> {
  using variant::variant;

  // Each factory builds one alternative and converts it through the inherited variant
  // constructors; draft_generation and internal take their argument by value and move it in.
  static IpcErrorDto not_found() { return ipc_error::NotFound{}; }
  static IpcErrorDto forbidden() { return ipc_error::Forbidden{}; }
  static IpcErrorDto gate_blocked() { return ipc_error::GateBlocked{}; }
  static IpcErrorDto draft_generation(DraftGenerationErrorDto e) { return ipc_error::DraftGeneration{std::move(e)}; }
  static IpcErrorDto conflict() { return ipc_error::Conflict{}; }
  static IpcErrorDto base_moved() { return ipc_error::BaseMoved{}; }
  static IpcErrorDto stale() { return ipc_error::Stale{}; }
  static IpcErrorDto internal(std::string message) { return ipc_error::Internal{std::move(message)}; }

  // Alt must name exactly one of the eight alternatives, otherwise std::holds_alternative is
  // ill-formed. For example, err.is<ipc_error::Conflict>() is true only while err holds Conflict.
  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(*this);
  }
  // The text of an Internal error, or empty.
  const std::string& internal_message() const;
};
// Unlike the draft error, the content key here is "message". So an Internal error carries its text
// under "message", and DraftGeneration carries the nested draft error object there too.
constexpr auto describe(b::Tag<IpcErrorDto>) {
  using namespace ipc_error;
  return b::variant_of<IpcErrorDto, NotFound, Forbidden, GateBlocked, DraftGeneration, Conflict, BaseMoved, Stale, Internal>(
             "IpcErrorDto", "NotFound", "Forbidden", "GateBlocked", "DraftGeneration", "Conflict", "BaseMoved", "Stale", "Internal")
      .tagged(b::Tagging::Adjacent, "kind", "message");
}

// The JSON value handed to the page as a command's rejection.
base::Json error_to_json(const IpcErrorDto& error);
// The developer-facing form used where a failure ends start-up: `Internal("...")`.
std::string debug_form(const IpcErrorDto& error);

// ---- UiStateDto ----

enum class UiStateDto : std::uint8_t { Idle, Loading, Running, Success, NeedsReview, Conflict, Stale, Forbidden, Error };
// The enumerator names are listed in the enum's declaration order, Idle first.
constexpr auto describe(b::Tag<UiStateDto>) {
  return b::enumeration<UiStateDto>("UiStateDto", "Idle", "Loading", "Running", "Success", "NeedsReview", "Conflict", "Stale",
                                    "Forbidden", "Error");
}

// ---- EmptyResp ----

struct EmptyResp {
  // Defaults to Idle, so a response built without setting it reports Idle.
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<EmptyResp>) { return b::record<EmptyResp>("EmptyResp", b::field("ui_state", &EmptyResp::ui_state)); }

// ---- SemverDto ----

struct SemverDto {
  // All three parts default to 0, so a default-constructed value is version 0.0.0.
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  friend bool operator==(const SemverDto&, const SemverDto&) = default;
  // The defaulted comparison goes member by member in declaration order, so versions compare
  // numerically. For example, 1.10.0 is greater than 1.9.5 because minor 10 > 9, even though the
  // text "1.10.0" sorts before "1.9.5".
  friend auto operator<=>(const SemverDto&, const SemverDto&) = default;
};
constexpr auto describe(b::Tag<SemverDto>) {
  return b::record<SemverDto>("SemverDto", b::field("major", &SemverDto::major), b::field("minor", &SemverDto::minor),
                              b::field("patch", &SemverDto::patch));
}

// "1.2.3"
std::string version_text(const SemverDto& version);

// ---- VandrelVersionRefDto ----

// A vandrel pinned to one version.
struct VandrelVersionRefDto {
  std::string vandrel_id;
  SemverDto version;

  // Equal only when both the id and every version part match.
  friend bool operator==(const VandrelVersionRefDto&, const VandrelVersionRefDto&) = default;
};
constexpr auto describe(b::Tag<VandrelVersionRefDto>) {
  return b::record<VandrelVersionRefDto>("VandrelVersionRefDto", b::field("vandrel_id", &VandrelVersionRefDto::vandrel_id),
                                         b::field("version", &VandrelVersionRefDto::version));
}

}  // namespace vandrels::desktop::ipc
