/*
 * Builds the fixed section skeleton for a court brief from a table of rows, and lets callers find
 * a section by id. Each row's place in the table becomes its order, starting at 1, and rows that
 * give no guidance of their own carry the shared structure-only note.
 */
#include "vandrels/drafting/skeleton.hpp"

#include <algorithm>

namespace vandrels::drafting {

namespace {

constexpr std::string_view kModelStructureOnly = "Model structure only; author original wording.";

// One table entry. Rows that list only three values take kModelStructureOnly as guidance, so only
// the four rows with a fourth value differ.
struct Row {
  std::string_view id;
  std::uint8_t coverage_class;
  std::vector<std::string> statute_refs;
  std::string_view guidance = kModelStructureOnly;
};

}  // namespace

// Linear scan in spec order: with duplicate ids the first wins, and no match gives nullptr. The
// pointer refers into sections, so it lasts only while the spec lives and sections is not resized.
const SectionSpec* DraftVandrelFormSpec::find_section(std::string_view section_id) const {
  const auto found = std::find_if(sections.begin(), sections.end(), [&](const SectionSpec& s) { return s.id == section_id; });
  return found == sections.end() ? nullptr : &*found;
}

DraftVandrelFormSpec canonical_zpo_section_spec() {
  const std::vector<Row> rows = {
      {"briefkopf", 0, {"§130 Nr.1 ZPO"}},
      {"empfaenger", 0, {"§130 Nr.1 ZPO"}},
      {"datum_ort", 1, {"§130 ZPO"}},
      {"aktenzeichen", 2, {"§130 Nr.1 ZPO"}},
      {"rubrum", 0, {"§130 Nr.1 ZPO", "§253 II Nr.1 ZPO"}},
      {"streitwert", 2, {"§253 III Nr.2 ZPO"}},
      {"einleitungssatz", 1, {"§253 II ZPO"}, "Use future announcement wording such as werde beantragen."},
      {"antraege", 0, {"§253 II Nr.2 ZPO"}, "State determinate applications in the user's own wording."},
      {"sachverhalt", 0, {"§253 II Nr.2 ZPO"}, "Separate facts from legal argument and cite source evidence."},
      {"wuerdigung", 1, {"§253 II Nr.2 ZPO"}, "Keep legal argument distinct from the fact basis."},
      {"beweis", 2, {"§282 ZPO"}},
      {"vollmacht", 3, {"§80 ZPO"}},
      {"soll_angaben", 2, {"§253 III ZPO"}},
      {"unterschrift", 0, {"§130 Nr.6 ZPO", "§130a III ZPO"}},
      {"anlagen", 1, {"§130 ZPO"}},
  };
  DraftVandrelFormSpec spec{"zpo-schriftsatz-skeleton.v1", {}, {"§4 KSchG"}, {"§12a ArbGG"}};
  spec.sections.reserve(rows.size());
  // The pre-increment gives the first row order 1, so these 15 rows get orders 1 to 15.
  std::uint8_t order = 0;
  for (const Row& row : rows)
    spec.sections.push_back(SectionSpec{std::string(row.id), ++order, row.coverage_class, row.statute_refs, std::string(row.guidance)});
  return spec;
}

}  // namespace vandrels::drafting
