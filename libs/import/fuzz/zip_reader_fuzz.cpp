// Fuzz entry for the ZIP reader: any bytes must be refused with an error or read into entries,
// every imported one staged under the staging folder, and nothing may crash or grow without
// bound (nested archives included). The same bytes read from a descriptor must answer exactly
// what they answer from memory, and a refused archive must leave nothing staged.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vandrels/base/files.hpp"
#include "vandrels/import/zip.hpp"

namespace {

namespace fs = std::filesystem;
namespace imp = vandrels::import;

struct Outcome {
  std::optional<imp::ImportError::Kind> refused;
  std::string message;
  std::vector<imp::ImportEntry> entries;
  bool operator==(const Outcome&) const = default;
};

template <class Read>
Outcome read_into(const fs::path& staging, Read&& read) {
  auto accumulator = imp::Accumulator::open(staging);
  if (!accumulator) std::abort();
  auto result = read(*accumulator);
  Outcome outcome;
  if (!result) outcome.refused = result.error().kind, outcome.message = result.error().message;
  outcome.entries = accumulator->entries();
  for (const imp::ImportEntry& entry : outcome.entries) {
    if (entry.status == imp::kStatusImported && !fs::is_regular_file(staging / entry.original_path)) std::abort();
    if (!imp::validate_import_relative_path(entry.original_path)) std::abort();
  }
  if (!result) {
    if (!outcome.entries.empty()) std::abort();
    for (const auto& child : fs::recursive_directory_iterator(staging))
      if (child.is_regular_file()) std::abort();
  }
  // Each read starts from an empty staging folder.
  for (const auto& child : fs::directory_iterator(staging)) (void)vandrels::base::remove_tree(child.path());
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path staging = [] {
    std::string pattern = (fs::temp_directory_path() / "vandrels-zip-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  const std::span<const std::uint8_t> bytes(data, size);
  const Outcome in_memory =
      read_into(staging, [&](imp::Accumulator& accumulator) { return imp::import_zip_bytes(bytes, "", accumulator); });

  vandrels::base::Fd file(::memfd_create("vandrels-zip-fuzz", MFD_CLOEXEC));
  if (!file) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(file.get(), data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  const Outcome from_file = read_into(staging, [&](imp::Accumulator& accumulator) {
    return imp::import_zip_descriptor(file.get(), "", accumulator, "read RA-Micro ZIP: ");
  });
  if (!(in_memory == from_file)) std::abort();
  return 0;
}
