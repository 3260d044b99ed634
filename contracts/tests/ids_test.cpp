/*
 * Checks that display returns an identifier's raw text while debug_form quotes and escapes it
 * inside the type name, that identifiers compare and order by raw bytes, how Semver, StoreError
 * and Role print and order, and that every OpKind name round-trips through name lookup, debug text
 * and JSON.
 */
#include "vandrels/contracts/ids.hpp"

#include <set>

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

TEST(Identifiers, DisplayIsRawDebugIsEscaped) {
  struct Case {
    std::string text;
    const char* debug;
  };
  // In debug form a quote becomes backslash-quote, a newline becomes backslash-n and a backslash
  // is doubled, while an empty id still prints empty quotes.
  const Case cases[] = {
      {"r-1", R"(RunId("r-1"))"},
      {"", R"(RunId(""))"},
      {"a\"b", R"(RunId("a\"b"))"},
      {"line\nnext", R"(RunId("line\nnext"))"},
      {"back\\slash", R"(RunId("back\\slash"))"},
  };
  for (const auto& c : cases) {
    RunId id{c.text};
    EXPECT_EQ(id.display(), c.text);
    EXPECT_EQ(debug_form(id), c.debug);
  }
  EXPECT_EQ(debug_form(WorkspaceId{"ws"}), R"(WorkspaceId("ws"))");
  EXPECT_EQ(debug_form(TenantId{"t"}), R"(TenantId("t"))");
}

TEST(Identifiers, CompareByBytes) {
  // Byte order puts uppercase first, so "B" sorts ahead of "a" and "b", and "A" and "a" stay
  // distinct.
  std::set<PacketId> ids{PacketId{"b"}, PacketId{"B"}, PacketId{"a"}};
  std::vector<std::string> order;
  for (const auto& id : ids) order.push_back(id.text());
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_NE(WorkspaceId{"A"}, WorkspaceId{"a"});
}

TEST(CommonValues, SemverStoreErrorRole) {
  EXPECT_EQ(display(Semver{0, 12, 3}), "0.12.3");
  EXPECT_EQ(display(Semver{0, 0, 0}), "0.0.0");
  EXPECT_EQ(display(Semver{4294967295u, 4294967295u, 4294967295u}), "4294967295.4294967295.4294967295");
  EXPECT_EQ(display(StoreError{""}), "store error: ");
  EXPECT_EQ(display(StoreError{"disk full"}), "store error: disk full");
  EXPECT_EQ(b::debug_string(Role::Reviewer), "Reviewer");
  EXPECT_LT(Role::Viewer, Role::Owner);
}

TEST(OpKind, NamesAreTheStoredFormat) {
  const char* names[] = {"Import",        "AgentRun",        "VandrelRun",     "ApplyPacket", "PartialApplyPacket",
                         "Restore",       "Writeback",       "ManualEdit",     "GridColumnRun", "GridCellConfirm",
                         "PackageInstall", "ManualArchive", "ArchiveOnFinish", "CloseOut"};
  // Casting the index straight to OpKind ties enumerator values 0 through 13 to this exact name
  // order, so reordering the enum fails here.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto kind = static_cast<OpKind>(i);
    EXPECT_EQ(op_kind_name(kind), names[i]);
    EXPECT_EQ(b::debug_string(kind), names[i]);
    EXPECT_EQ(op_kind_from_name(names[i]), kind);
    EXPECT_EQ(b::to_json_text(kind), std::string("\"") + names[i] + "\"");
  }
  // Lookup is case-sensitive and rejects empty text.
  EXPECT_FALSE(op_kind_from_name("closeOut"));
  EXPECT_FALSE(op_kind_from_name(""));
}

}  // namespace
}  // namespace vandrels::contracts
