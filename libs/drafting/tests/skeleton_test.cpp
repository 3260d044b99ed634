/*
 * Pins the canonical pleading skeleton: fifteen sections in a fixed order with 1-based order
 * numbers, coverage classes and at least one statute reference each, plus exact guidance, deadline
 * and cost rule strings. Every call must return equal content. It also checks that find_section
 * matches section ids byte for byte, with no case folding and no trimming.
 */
#include "vandrels/drafting/skeleton.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrels::drafting {
namespace {

TEST(PleadingSkeleton, FifteenRowsInTheirOrderWithSixStatuteSections) {
  const DraftVandrelFormSpec spec = canonical_zpo_section_spec();
  EXPECT_EQ(spec.schema_id, "zpo-schriftsatz-skeleton.v1");
  const std::vector<std::string> ids = {"briefkopf",  "empfaenger", "datum_ort", "aktenzeichen", "rubrum",
                                        "streitwert", "einleitungssatz", "antraege", "sachverhalt", "wuerdigung",
                                        "beweis",     "vollmacht",  "soll_angaben", "unterschrift", "anlagen"};
  // One coverage class per row, lined up with ids by index.
  const std::vector<int> classes = {0, 0, 1, 2, 0, 2, 1, 0, 0, 1, 2, 3, 2, 0, 1};
  ASSERT_EQ(spec.sections.size(), 15u);
  for (std::size_t i = 0; i < spec.sections.size(); ++i) {
    const SectionSpec& row = spec.sections[i];
    EXPECT_EQ(row.id, ids[i]);
    // Order numbers start at 1, so the row at index i has order i+1.
    EXPECT_EQ(row.order, i + 1) << row.id;
    EXPECT_EQ(row.coverage_class, classes[i]) << row.id;
    EXPECT_FALSE(row.statute_refs.empty()) << row.id;
  }
  // Statute references are UTF-8 with the section sign U+00A7.
  EXPECT_EQ(spec.sections[4].statute_refs, (std::vector<std::string>{"\xc2\xa7" "130 Nr.1 ZPO", "\xc2\xa7" "253 II Nr.1 ZPO"}));
  EXPECT_EQ(spec.sections[13].statute_refs, (std::vector<std::string>{"\xc2\xa7" "130 Nr.6 ZPO", "\xc2\xa7" "130a III ZPO"}));
  EXPECT_EQ(spec.sections[0].guidance, "Model structure only; author original wording.");
  EXPECT_EQ(spec.sections[8].guidance, "Separate facts from legal argument and cite source evidence.");
  EXPECT_EQ(spec.deadline_rules, std::vector<std::string>{"\xc2\xa7" "4 KSchG"});
  EXPECT_EQ(spec.cost_rules, std::vector<std::string>{"\xc2\xa7" "12a ArbGG"});
  EXPECT_EQ(canonical_zpo_section_spec(), spec) << "every call gives the same content";
}

TEST(PleadingSkeleton, SectionIdsMatchByExactBytesOnly) {
  const DraftVandrelFormSpec spec = canonical_zpo_section_spec();
  // Changed case, leading or trailing spaces and the empty id all find nothing.
  for (const char* id : {"Rubrum", " rubrum", "rubrum ", "RUBRUM", ""}) EXPECT_EQ(spec.find_section(id), nullptr) << id;
  ASSERT_NE(spec.find_section("rubrum"), nullptr);
  EXPECT_EQ(spec.find_section("rubrum")->order, 5);
  // Facts and legal argument are separate sections.
  ASSERT_NE(spec.find_section("sachverhalt"), nullptr);
  ASSERT_NE(spec.find_section("wuerdigung"), nullptr);
  EXPECT_NE(spec.find_section("sachverhalt"), spec.find_section("wuerdigung"));
}

}  // namespace
}  // namespace vandrels::drafting
