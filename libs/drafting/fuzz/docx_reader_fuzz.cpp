// Fuzz entry for the DOCX reader: any bytes must be refused with an error or read into
// paragraphs that are valid UTF-8 without U+0000; nothing may crash or allocate past the cap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vandrels/base/text.hpp"
#include "vandrels/drafting/docx_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = vandrels::drafting::import_draft_docx(std::span<const std::uint8_t>(data, size));
  if (!read) return 0;
  for (const auto& paragraph : read->paragraphs) {
    if (!vandrels::base::is_valid_utf8(paragraph)) std::abort();
    if (paragraph.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
