/*
 * Checks the IPC error type's two text forms (the JSON sent to the UI and the debug form), pins
 * the variant position of several error kinds against the registered type description, and checks
 * the UI-state reply and version formatting. Each test builds values only through the public
 * constructors and compares exact strings, so any change to key names, escaping or alternative
 * order shows up as a mismatch.
 */
#include "vandrels/desktop/ipc/common.hpp"

#include <gtest/gtest.h>

#include "vandrels/base/type_description.hpp"

namespace vandrels::desktop::ipc {
namespace {

TEST(IpcErrorDto, JsonAndDebugForms) {
  // Each row pairs one error with the exact JSON text and the exact debug text it must produce.
  struct Case {
    IpcErrorDto error;
    const char* json;
    const char* debug;
  };
  // The three Internal rows cover a plain message, an empty one and one holding a quote and a
  // newline; both forms are expected to escape them the same way, as backslash-quote and
  // backslash-n.
  const Case cases[] = {
      {IpcErrorDto::not_found(), R"({"kind":"notFound"})", "NotFound"},
      {IpcErrorDto::forbidden(), R"({"kind":"forbidden"})", "Forbidden"},
      {IpcErrorDto::gate_blocked(), R"({"kind":"gateBlocked"})", "GateBlocked"},
      {IpcErrorDto::conflict(), R"({"kind":"conflict"})", "Conflict"},
      {IpcErrorDto::base_moved(), R"({"kind":"baseMoved"})", "BaseMoved"},
      {IpcErrorDto::stale(), R"({"kind":"stale"})", "Stale"},
      {IpcErrorDto::internal("apply lock poisoned"), R"({"kind":"internal","message":"apply lock poisoned"})",
       R"(Internal("apply lock poisoned"))"},
      {IpcErrorDto::internal(""), R"({"kind":"internal","message":""})", R"(Internal(""))"},
      {IpcErrorDto::internal("say \"hi\"\nnow"), R"({"kind":"internal","message":"say \"hi\"\nnow"})",
       R"(Internal("say \"hi\"\nnow"))"},
      {IpcErrorDto::draft_generation(draft_error::MissingModelId{}), R"({"kind":"draftGeneration","message":{"kind":"missingModelId"}})",
       "DraftGeneration(MissingModelId)"},
      {IpcErrorDto::draft_generation(draft_error::MissingSections{}),
       R"({"kind":"draftGeneration","message":{"kind":"missingSections"}})", "DraftGeneration(MissingSections)"},
      {IpcErrorDto::draft_generation(draft_error::UnsupportedTaskType{"letter"}),
       R"({"kind":"draftGeneration","message":{"kind":"unsupportedTaskType","value":"letter"}})",
       R"(DraftGeneration(UnsupportedTaskType("letter")))"},
      {IpcErrorDto::draft_generation(draft_error::UnknownSectionSpec{"x"}),
       R"({"kind":"draftGeneration","message":{"kind":"unknownSectionSpec","value":"x"}})",
       R"(DraftGeneration(UnknownSectionSpec("x")))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::to_text(error_to_json(c.error)), c.json);
    EXPECT_EQ(debug_form(c.error), c.debug);
  }
}

// index() is the position of the alternative inside the error variant; positions 0, 2, 3, 4 and 7
// are fixed here, and the registry must agree that there are 8 alternatives with DraftGeneration
// at position 3.
TEST(IpcErrorDto, VariantPositionsAreFixed) {
  EXPECT_EQ(IpcErrorDto::not_found().index(), 0u);
  EXPECT_EQ(IpcErrorDto::gate_blocked().index(), 2u);
  EXPECT_EQ(IpcErrorDto::draft_generation(draft_error::MissingSections{}).index(), 3u);
  EXPECT_EQ(IpcErrorDto::conflict().index(), 4u);
  EXPECT_EQ(IpcErrorDto::internal("x").index(), 7u);
  // Registering only IpcErrorDto must also register DraftGenerationErrorDto, the type that
  // DraftGeneration carries, as the last check shows.
  base::TypeRegistry registry("vandrels_desktop_lib::ipc");
  registry.reference<IpcErrorDto>();
  const auto* entry = registry.find("IpcErrorDto");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->variants.size(), 8u);
  EXPECT_EQ(entry->variants[3].name, "DraftGeneration");
  EXPECT_EQ(entry->variants[3].unnamed.at(0).ref, "DraftGenerationErrorDto");
  EXPECT_NE(registry.find("DraftGenerationErrorDto"), nullptr);
}

TEST(UiState, EmptyRespAndCamelCase) {
  EXPECT_EQ(base::to_json_text(EmptyResp{UiStateDto::NeedsReview}), R"({"uiState":"needsReview"})");
  EXPECT_EQ(base::to_json_text(EmptyResp{UiStateDto::Error}), R"({"uiState":"error"})");
  EXPECT_EQ(base::to_json_text(SemverDto{1, 2, 3}), R"({"major":1,"minor":2,"patch":3})");
  EXPECT_EQ(version_text(SemverDto{0, 12, 3}), "0.12.3");
  // 4294967295 is the largest 32-bit unsigned value; every part must print in full, with no wrap
  // or sign.
  EXPECT_EQ(version_text(SemverDto{4294967295u, 4294967295u, 4294967295u}), "4294967295.4294967295.4294967295");
}

}  // namespace
}  // namespace vandrels::desktop::ipc
