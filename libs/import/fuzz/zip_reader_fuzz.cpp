// Fuzz entry for the ZIP reader: any bytes must be refused with an error or read into entries,
// every imported one staged under the staging folder, and nothing may crash or grow without
// bound (nested archives included).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "vandrels/base/files.hpp"
#include "vandrels/import/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  namespace imp = vandrels::import;
  static const fs::path staging = [] {
    std::string pattern = (fs::temp_directory_path() / "vandrels-zip-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  auto accumulator = imp::Accumulator::open(staging);
  if (!accumulator) std::abort();
  auto read = imp::import_zip_bytes(std::span<const std::uint8_t>(data, size), "", *accumulator);
  for (const imp::ImportEntry& entry : accumulator->entries()) {
    if (entry.status == imp::kStatusImported && !fs::is_regular_file(staging / entry.original_path)) std::abort();
    if (!imp::validate_import_relative_path(entry.original_path)) std::abort();
  }
  (void)read;
  // Each input starts from an empty staging folder.
  for (const auto& child : fs::directory_iterator(staging)) (void)vandrels::base::remove_tree(child.path());
  return 0;
}
