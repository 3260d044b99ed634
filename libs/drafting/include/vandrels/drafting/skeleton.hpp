#pragma once
// The one pleading skeleton every draft is measured against: fifteen sections of a German
// pleading under the code of civil procedure, in a fixed order, with the statute references
// that ask for each, and the statute rules that formal validation must see checked. It is
// compiled in, never read from a file, stored or sent to the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::drafting {

// Class 0 marks a statute section: a draft that holds it needs a citation or an open fact for
// it. The other classes are exempt from that gate.
inline constexpr std::uint8_t kStatuteSectionClass = 0;

struct SectionSpec {
  std::string id;       // lower-case ASCII with "_", unique within the skeleton
  std::uint8_t order;   // 1-based position
  std::uint8_t coverage_class;
  std::vector<std::string> statute_refs;
  std::string guidance;
  friend bool operator==(const SectionSpec&, const SectionSpec&) = default;
};

struct DraftVandrelFormSpec {
  std::string schema_id;
  std::vector<SectionSpec> sections;
  std::vector<std::string> deadline_rules;
  std::vector<std::string> cost_rules;
  friend bool operator==(const DraftVandrelFormSpec&, const DraftVandrelFormSpec&) = default;

  // The row whose id equals `section_id` byte for byte (no trimming, no case folding), or null.
  const SectionSpec* find_section(std::string_view section_id) const;
};

// A fresh copy of the skeleton on every call; callers own and may drop it.
DraftVandrelFormSpec canonical_zpo_section_spec();

}  // namespace vandrels::drafting
