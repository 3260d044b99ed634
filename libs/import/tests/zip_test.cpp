// The ZIP reader on archives built byte by byte here (so every field can be set wrong) and on
// one made by python's zipfile, against a real staging folder.

#include "vandrels/import/zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/process.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::import {
namespace {

namespace fs = std::filesystem;
using Kind = ImportError::Kind;

// One entry for build_zip to write. Defaults give a well-formed stored member, so each test case
// sets only the field it means to break.
struct Member {
  std::string name;
  std::string data;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::optional<std::uint32_t> crc{};       // the real one when absent
  std::optional<std::uint32_t> declared{};  // the data's length when absent
  // Written as the central entry's external attributes; the tests pass 0xA1FF0000 so the top
  // nibble marks a symlink.
  std::uint32_t attributes = 0;
};

// Writes the low byte first, matching ZIP's little-endian fields; put32 writes its low half first
// for the same reason.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Writes each member's local header and data, then the central directory, then the end record
// followed by `comment` bytes of 'c'. Both headers carry the same crc, and the declared size fills
// both size fields, so an override keeps them equal while they disagree with the data.
std::string build_zip(const std::vector<Member>& members, std::size_t comment = 0) {
  std::string out, central;
  for (const Member& m : members) {
    const std::uint32_t crc = m.crc.value_or(
        static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
    const std::uint32_t size = m.declared.value_or(static_cast<std::uint32_t>(m.data.size()));
    // Offset of this local header, stored in the central entry so the reader can find the data.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, m.flags), put16(out, m.method), put32(out, 0), put32(out, crc);
    put32(out, size), put32(out, size), put16(out, static_cast<std::uint32_t>(m.name.size())), put16(out, 0);
    out += m.name;
    out += m.data;
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, m.flags), put16(central, m.method), put32(central, 0);
    put32(central, crc), put32(central, size), put32(central, size);
    put16(central, static_cast<std::uint32_t>(m.name.size())), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, 0), put32(central, m.attributes), put32(central, offset);
    central += m.name;
  }
  const std::uint32_t central_at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  // Both disk numbers are 0; the two counts, entries on this disk and in total, are the member
  // count.
  put16(out, 0), put16(out, 0), put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  // Central directory size and offset, then the comment length; the reader has to search backwards
  // past the comment to find this record.
  put32(out, static_cast<std::uint32_t>(central.size())), put32(out, central_at), put16(out, static_cast<std::uint32_t>(comment));
  out += std::string(comment, 'c');
  return out;
}

// A view, not a copy; the string must outlive the import.
std::span<const std::uint8_t> bytes_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Fixture that imports into one staging folder per test and keeps the resulting entries for
// paths().
class ZipReader : public ::testing::Test {
 protected:
  // Opens a fresh Accumulator over the same folder on each call. entries_ is replaced even when
  // the import is refused, so tests can check that it is empty.
  ImportResult<void> read(const std::string& zip, std::string_view prefix = "") {
    auto acc = Accumulator::open(staging_.path());
    EXPECT_TRUE(acc);
    auto result = import_zip_bytes(bytes_of(zip), prefix, *acc);
    entries_ = acc->entries();
    return result;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    // Each original path, with =reason added for skipped entries, such as link.pdf=unsafe_symlink.
    for (const auto& e : entries_) out.push_back(e.original_path + (e.reason ? "=" + *e.reason : ""));
    return out;
  }
  test_support::TempDir staging_{"vandrels-import"};
  std::vector<ImportEntry> entries_;
};

// n folder entries with no data, which reach the record cap without any member bytes.
std::vector<Member> dirs(std::size_t n) {
  std::vector<Member> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"d" + std::to_string(i) + "/", ""});
  return out;
}

// Each case pairs an archive at or just past one limit with the error kind it must produce, or
// with none when it must be accepted.
TEST_F(ZipReader, BoundaryTable) {
  // Exactly the per-member cap, so one more byte crosses it.
  const std::string big(kMaxZipMember, 'x');
  struct Case {
    std::string what;
    std::string zip;
    std::optional<Kind> refused;
  };
  const std::vector<Case> cases = {
      {"0 records", build_zip({}), std::nullopt},
      {"2048 records", build_zip(dirs(2048)), std::nullopt},
      {"2049 records, all folders", build_zip(dirs(2049)), Kind::gate_blocked},
      {"a member of exactly 64 MiB", build_zip({{"big.pdf", big}}), std::nullopt},
      {"a member of 64 MiB + 1", build_zip({{"big.pdf", big + "x"}}), Kind::gate_blocked},
      {"declared sizes of exactly 256 MiB",
       build_zip({{"a/", "", 0, 0, {}, 128u << 20}, {"b/", "", 0, 0, {}, 128u << 20}}), std::nullopt},
      {"declared sizes of 256 MiB + 1",
       build_zip({{"a/", "", 0, 0, {}, 128u << 20}, {"b/", "", 0, 0, {}, (128u << 20) + 1}}), Kind::gate_blocked},
      {"a deflated sidecar beside a good member", build_zip({{"ok.pdf", "ok"}, {"report.mdb", "m", 0, 8}}), Kind::gate_blocked},
      {"a CRC mismatch", build_zip({{"ok.pdf", "ok"}, {"bad.pdf", "bad", 0, 0, 1234u}}), Kind::gate_blocked},
      {"a 65,535-byte comment", build_zip({{"ok.pdf", "ok"}}, 65535), std::nullopt},
      {"0x80 with bit 11 set", build_zip({{"\x80.pdf", "e", 0x800}}), Kind::gate_blocked},
      {"shorter than an end record", std::string(21, '\0'), Kind::gate_blocked},
      {"a..", build_zip({{"a/../b.pdf", "x"}}), Kind::forbidden},
      {"C:", build_zip({{"C:x.pdf", "x"}}), Kind::forbidden},
      {"backslash", build_zip({{"a\\b.pdf", "x"}}), Kind::forbidden},
      {"NUL", build_zip({{std::string("a\0b.pdf", 7), "x"}}), Kind::forbidden},
      {"absolute", build_zip({{"/abs.pdf", "x"}}), Kind::forbidden},
      {"dot", build_zip({{"./x.pdf", "x"}}), Kind::forbidden},
      {"empty name", build_zip({{"", "x"}}), Kind::forbidden},
      {"two imported members of one name", build_zip({{"x.pdf", "1"}, {"x.pdf", "2"}}), Kind::conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own staging folder, so files staged by one case cannot clash with
    // another's.
    test_support::TempDir staging("vandrels-import");
    auto acc = Accumulator::open(staging.path());
    ASSERT_TRUE(acc);
    auto result = import_zip_bytes(bytes_of(c.zip), "", *acc);
    if (c.refused) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.refused);
      if (*c.refused != Kind::conflict) {
        EXPECT_TRUE(acc->entries().empty()) << "nothing of a refused archive is taken";
      }
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
  }
}

// The .md members are skipped as unrecognized, so two members of that name produce two skipped
// entries rather than a conflict.
TEST_F(ZipReader, NamesOrderAndKinds) {
  ASSERT_TRUE(read(build_zip({{"a/b.pdf", "1"},
                              {"a-c/x.pdf", "2"},
                              {"\x80.pdf", "euro"},
                              {"link.pdf", "t", 0, 0, {}, {}, 0xA1FF0000u},
                              {"dir/", ""},
                              {"same.md", "1"},
                              {"same.md", "22"}})));
  // The \x80 name sorts last because its first byte is above every ASCII byte; it is then reported
  // under the UTF-8 name its decoding gives.
  EXPECT_EQ(paths(), (std::vector<std::string>{"a-c/x.pdf", "a/b.pdf", "link.pdf=unsafe_symlink", "same.md=unrecognized_file",
                                               "same.md=unrecognized_file", "\xE2\x82\xAC.pdf"}));
  EXPECT_EQ(test_support::read_file(staging_.path() / "\xE2\x82\xAC.pdf"), "euro");
  // The link's entry records 0 though its data is one byte, while the second same.md records its
  // declared 2.
  EXPECT_EQ(entries_[2].byte_length, 0u);
  EXPECT_EQ(entries_[4].byte_length, 2u);
}

TEST_F(ZipReader, NestedArchivesAreReadAsViewsUpToTheCap) {
  std::string inner = build_zip({{"b.pdf", "inner"}});
  // The prefix names the outer file, so nested members are reported under the outer and inner
  // archive names joined by '/'.
  ASSERT_TRUE(read(build_zip({{"inner.zip", inner}}), "sub/outer.zip"));
  EXPECT_EQ(paths(), std::vector<std::string>{"sub/outer.zip/inner.zip/b.pdf"});

  // An archive nested past the cap is refused, however small.
  std::string nested = build_zip({{"b.pdf", "x"}});
  // Wraps the innermost archive kMaxZipNesting times, giving kMaxZipNesting plus one archives in
  // all.
  for (int level = 1; level <= kMaxZipNesting; ++level) nested = build_zip({{"n.zip", nested}});
  EXPECT_EQ(read(nested).error().kind, Kind::gate_blocked);
  EXPECT_TRUE(entries_.empty());
}

// The staged regular files below a staging folder, with their contents.
std::map<std::string, std::string> staged_files(const fs::path& staging) {
  // Keeps only listing entries whose description starts with file:, mapped from path to that
  // description.
  std::map<std::string, std::string> out;
  for (const auto& [path, what] : test_support::listing(staging))
    if (what.starts_with("file:")) out[path] = what;
  return out;
}

// A ZIP source is read from its descriptor a member at a time, each CRC checked as the member is
// staged; read as bytes in memory or from a file, an archive must answer the same. A CRC
// mismatch anywhere wins over what the other members would answer, even when it is found after
// earlier members were staged, and a refused archive leaves no entry and no staged file.
TEST_F(ZipReader, FileAndMemoryAgreeAndALateCrcMismatchLeavesNothing) {
  // The wrong CRC belongs to the inner archive's second member, so the mismatch appears only while
  // the nested archive is read.
  const std::string inner_bad = build_zip({{"b.pdf", "b"}, {"z.pdf", "z", 0, 0, 7u}});
  // The two imported members share a name, giving a conflict inside the nested archive.
  const std::string inner_twice = build_zip({{"x.pdf", "1"}, {"x.pdf", "2"}});
  // Just over three read pieces of varying bytes, so a piece lost or reordered at a boundary would
  // change the content and its hash.
  std::string several_pieces(3 * (1 << 20) + 5, '\0');
  for (std::size_t i = 0; i < several_pieces.size(); ++i) several_pieces[i] = static_cast<char>(i * 7 + i / 4096);
  struct Case {
    std::string what;
    std::string zip;
    std::optional<Kind> refused;
  };
  const std::vector<Case> cases = {
      {"a CRC mismatch on the last member", build_zip({{"a.pdf", "a"}, {"b/c.pdf", "c"}, {"z.pdf", "z", 0, 0, 1u}}),
       Kind::gate_blocked},
      {"a CRC mismatch after a duplicate name", build_zip({{"x.pdf", "1"}, {"x.pdf", "2"}, {"y.pdf", "y", 0, 0, 1u}}),
       Kind::gate_blocked},
      {"a CRC mismatch before an unsafe name", build_zip({{"ok.pdf", "ok", 0, 0, 1u}, {"a/../b.pdf", "x"}}),
       Kind::gate_blocked},
      {"a CRC mismatch on a skipped sidecar", build_zip({{"a.pdf", "a"}, {"z.mdb", "m", 0, 0, 1u}}), Kind::gate_blocked},
      {"a CRC mismatch on a link", build_zip({{"a.pdf", "a"}, {"z.pdf", "t", 0, 0, 1u, {}, 0xA1FF0000u}}), Kind::gate_blocked},
      {"a CRC mismatch inside a nested archive", build_zip({{"a.pdf", "a"}, {"n.zip", inner_bad}}), Kind::gate_blocked},
      {"a nested conflict before a CRC mismatch", build_zip({{"a.zip", inner_twice}, {"z.pdf", "z", 0, 0, 1u}}),
       Kind::gate_blocked},
      {"a nested conflict", build_zip({{"a.pdf", "a"}, {"n.zip", inner_twice}}), Kind::conflict},
      {"an unsafe name after good members", build_zip({{"a.pdf", "a"}, {"b.pdf", "b"}, {"C:x.pdf", "x"}}), Kind::forbidden},
      {"members in folders, nested, skipped and spanning several read pieces",
       build_zip({{"d/a.pdf", "a"}, {"big.tif", several_pieces}, {"n.zip", build_zip({{"in.pdf", "in"}, {"s.md", "s"}})},
                  {"empty.pdf", ""}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir scratch("vandrels-import-file");
    const fs::path file = scratch.path() / "export.zip";
    test_support::write_file(file, c.zip);
    std::vector<std::vector<ImportEntry>> entries;
    std::vector<std::map<std::string, std::string>> staged;
    // Each case runs twice, from memory and from a descriptor, and the two runs must leave equal
    // entries and equal staged files.
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(from_file ? "read from its descriptor" : "read from memory");
      test_support::TempDir staging("vandrels-import");
      auto acc = Accumulator::open(staging.path());
      ASSERT_TRUE(acc);
      ImportResult<void> result;
      if (from_file) {
        base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        // The last argument becomes the prefix of any read error message.
        result = import_zip_descriptor(fd.get(), "", *acc, "read RA-Micro ZIP: ");
      } else {
        result = import_zip_bytes(bytes_of(c.zip), "", *acc);
      }
      if (c.refused) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, *c.refused);
        EXPECT_EQ(acc->entries(), std::vector<ImportEntry>{}) << "a refused archive adds no entry";
        EXPECT_EQ(staged_files(staging.path()), (std::map<std::string, std::string>{})) << "a refused archive stages nothing";
      } else {
        ASSERT_TRUE(result) << result.error().message;
      }
      entries.push_back(acc->entries());
      staged.push_back(staged_files(staging.path()));
    }
    EXPECT_EQ(entries[0], entries[1]);
    EXPECT_EQ(staged[0], staged[1]);
  }
  // The accepted archive staged exactly its documents, the large one whole.
  ASSERT_TRUE(read(cases.back().zip));
  EXPECT_EQ(paths(), (std::vector<std::string>{"big.tif", "d/a.pdf", "empty.pdf", "n.zip/in.pdf", "n.zip/s.md=unrecognized_file"}));
  // The whole content is compared, so all four pieces must have landed in order.
  EXPECT_EQ(test_support::read_file(staging_.path() / "big.tif"), several_pieces);
  EXPECT_EQ(entries_[0].content_hash, content_hash_of(several_pieces));
}

TEST_F(ZipReader, ReadsWhatPythonsZipfileWrites) {
  // The archive is written beside the staging folder, so it never appears among the staged files.
  const fs::path zip = staging_.path().parent_path() / (staging_.path().filename().string() + ".zip");
  base::CaptureOptions options;
  options.argv = {"python3", "-c",
                  "import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  "  z.writestr('Brief.PDF', b'brief'); z.writestr('Akten.MDB', b'db'); z.writestr('x/', b'')\n"
                  "  z.writestr('leer.pdf', b'')\n",
                  zip.string()};
  // Passes the current environment so python3 is found on the same PATH.
  options.env = base::Env::current().entries();
  auto run = base::run_capture(options);
  ASSERT_TRUE(run && run->status.success());
  const std::string bytes = test_support::read_file(zip);
  fs::remove(zip);
  ASSERT_TRUE(read(bytes));
  // zipfile stores members uncompressed by default, which is why they can be read. The .MDB member
  // is skipped as a sidecar and the folder adds no entry.
  EXPECT_EQ(paths(), (std::vector<std::string>{"Akten.MDB=unsupported_sidecar", "Brief.PDF", "leer.pdf"}));
  // The empty member still gets a content hash of its own.
  EXPECT_EQ(entries_[2].content_hash, "vandrels-s01:0:cbf29ce484222325");
}

}  // namespace
}  // namespace vandrels::import
