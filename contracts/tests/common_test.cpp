/*
 * Checks the shared text newtypes and the blank test. display() returns the raw text. debug_string
 * wraps the escaped, quoted text in the type name like a tuple. JSON carries the bare string.
 * is_blank takes plain strings and newtypes alike and counts only Unicode White_Space characters
 * as blank.
 */
#include "vandrels/contracts/common.hpp"

#include <gtest/gtest.h>

#include "vandrels/contracts/checkpoint.hpp"
#include "vandrels/contracts/document_library.hpp"
#include "vandrels/contracts/qms.hpp"
#include "vandrels/contracts/residency.hpp"
#include "vandrels/contracts/tabular.hpp"

namespace vandrels::contracts {
namespace {

TEST(TextNewtypes, EveryModuleNewtypeDisplaysRawAndDebugsAsTuple) {
  // The text holds a quote and a newline, so the debug form must escape both while display() must
  // leave them raw.
  const std::string text = "a\"b\nc";
  const std::string quoted = R"(("a\"b\nc"))";
  EXPECT_EQ(WorkspaceRelPath{text}.display(), text);
  EXPECT_EQ(b::debug_string(WorkspaceRelPath{text}), "WorkspaceRelPath" + quoted);
  EXPECT_EQ(b::debug_string(QmsGateFloorRef{text}), "QmsGateFloorRef" + quoted);
  EXPECT_EQ(b::debug_string(QmsPolicyRuleRef{text}), "QmsPolicyRuleRef" + quoted);
  EXPECT_EQ(b::debug_string(QmsRoleRef{text}), "QmsRoleRef" + quoted);
  EXPECT_EQ(b::debug_string(LogicalDocumentId{text}), "LogicalDocumentId" + quoted);
  EXPECT_EQ(b::debug_string(DocumentVersionId{text}), "DocumentVersionId" + quoted);
  EXPECT_EQ(b::debug_string(DocumentSourceRef{text}), "DocumentSourceRef" + quoted);
  EXPECT_EQ(b::debug_string(DocumentEvidenceRef{text}), "DocumentEvidenceRef" + quoted);
  EXPECT_EQ(b::debug_string(ActorRef{text}), "ActorRef" + quoted);
  EXPECT_EQ(b::debug_string(Region{text}), "Region" + quoted);
  // Empty text still prints its quotes inside the parentheses.
  EXPECT_EQ(b::debug_string(CheckpointId{""}), R"(CheckpointId(""))");
  EXPECT_EQ(ActorRef{text}.display(), text);
  // Newtypes travel as their bare text.
  EXPECT_EQ(b::to_json_text(GridId{"g"}), R"("g")");
}

TEST(Blank, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n"));
  // No-break space, ideographic space and line separator are all White_Space, so a string made
  // only of them is blank.
  EXPECT_TRUE(is_blank("\u00a0\u3000\u2028"));
  EXPECT_FALSE(is_blank("\u200b"));  // zero width space is not White_Space
  EXPECT_FALSE(is_blank(" x "));
  // The newtype overload looks through to the wrapped text, so two spaces count as blank.
  EXPECT_TRUE(is_blank(QmsPolicyRuleRef{"  "}));
}

}  // namespace
}  // namespace vandrels::contracts
