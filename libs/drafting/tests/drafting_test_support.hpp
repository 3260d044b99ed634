#pragma once
// Small pieces the drafting tests share: an artifact of given sections, and running a real tool
// (unzip, pandoc, python3) on what the code wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vandrels/base/process.hpp"
#include "vandrels/drafting/docx_export.hpp"

namespace vandrels::drafting::testing {

inline DraftArtifact artifact_of(std::vector<DraftSection> sections) {
  DraftArtifact a;
  a.artifact_id = "draft:v:p";
  a.workspace_id = contracts::WorkspaceId("ws-a");
  a.sections = std::move(sections);
  a.provenance = DraftProvenance{"v", contracts::Semver{1, 0, 0}, "p", "m"};
  return a;
}

inline base::Captured run(std::vector<std::string> argv) {
  base::CaptureOptions options;
  options.argv = std::move(argv);
  options.env = base::Env::current().entries();
  options.timeout = std::chrono::minutes(2);
  auto done = base::run_capture(options);
  EXPECT_TRUE(done) << options.argv[0] << ": " << (done ? "" : done.error().message);
  return done.value_or(base::Captured{});
}

}  // namespace vandrels::drafting::testing
