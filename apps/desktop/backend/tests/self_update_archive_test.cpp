/*
 * These tests check unpack_tar_gz against hand-made archives. A Python script run once per suite
 * writes one archive per kind into a shared folder, and if it fails, every test stops in SetUp
 * with the script's error. Each test unpacks into fresh folders under its own temporary root. The
 * tests cover refusals of links, devices and unsafe names, removal of special mode bits, long GNU
 * and PAX names, archives made by the system tar, the byte limit, and truncated input.
 */
#include "self_update/archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "vandrels/base/process.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop::self_update {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using namespace std::chrono_literals;

// Writes one archive per kind, with entries a normal tar tool would not make.
constexpr const char* kMakeArchives = R"PY(
import io, os, sys, tarfile
kinds = ['long_gnu', 'long_pax', 'modes', 'symlink', 'hardlink', 'chardev', 'fifo', 'absolute', 'dotdot',
         'dot_component', 'backslash', 'duplicate', 'file_then_folder', 'big', 'plain_tar']
for kind in kinds:
  out = os.path.join(sys.argv[1], kind + '.tar.gz')
  fmt = tarfile.PAX_FORMAT if kind == 'long_pax' else tarfile.GNU_FORMAT
  mode = 'w' if kind == 'plain_tar' else 'w:gz'
  long_name = 'deep/' + 'n' * 120 + '/file.txt'
  with tarfile.open(out, mode, format=fmt) as t:
      def file(name, data=b'data', mode=0o644):
          ti = tarfile.TarInfo(name); ti.size = len(data); ti.mode = mode
          t.addfile(ti, io.BytesIO(data))
      def special(name, type, link=''):
          ti = tarfile.TarInfo(name); ti.type = type; ti.linkname = link
          t.addfile(ti)
      if kind in ('long_gnu', 'long_pax'): file(long_name, b'long')
      elif kind == 'modes':
          d = tarfile.TarInfo('bin'); d.type = tarfile.DIRTYPE; d.mode = 0o755; t.addfile(d)
          file('bin/tool', b'#!/bin/sh\n', 0o4755)
          file('./share/readme', b'text', 0o600)
      elif kind == 'symlink': special('bin/link', tarfile.SYMTYPE, '/etc/passwd')
      elif kind == 'hardlink': file('a'); special('b', tarfile.LNKTYPE, 'a')
      elif kind == 'chardev': special('dev/null', tarfile.CHRTYPE)
      elif kind == 'fifo': special('pipe', tarfile.FIFOTYPE)
      elif kind == 'absolute': file('/etc/cron.d/x')
      elif kind == 'dotdot': file('bin/../../outside')
      elif kind == 'dot_component': file('bin/./tool')
      elif kind == 'backslash': file('bin\\tool')
      elif kind == 'duplicate': file('same'); file('same')
      elif kind == 'file_then_folder': file('x'); file('x/y')
      elif kind == 'big': file('one', b'a' * 1000); file('two', b'b' * 1000)
      elif kind == 'plain_tar': file('a')
)PY";

class ArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    archives_dir_ = std::make_unique<test_support::TempDir>("vandrels-archives");
    archives_ = archives_dir_->path();
    // The current environment is passed on so that python3 is found on PATH. The output folder is
    // the script's only argument.
    auto r = base::run_capture({.argv = {"python3", "-c", kMakeArchives, archives_.string()},
                                .env = base::Env::current().entries(),
                                .timeout = 60s});
    // The recorded text is either the script's stderr or the message saying why it could not be
    // run at all.
    if (!r || !r->status.success()) made_error_ = r ? r->err : r.error().message;
  }
  static void TearDownTestSuite() { archives_dir_.reset(); }

  // An ASSERT in SetUp ends the test before its body runs.
  void SetUp() override { ASSERT_TRUE(made_error_.empty()) << made_error_; }

  // Every kind is named "<kind>.tar.gz", including plain_tar, which the script writes without
  // gzip.
  static fs::path make(const std::string& kind) { return archives_ / (kind + ".tar.gz"); }

  // A fresh empty folder to unpack into.
  fs::path dest(const std::string& name) {
    // create_directory does not fail on a folder that already exists, so each name has to be
    // unique within a test to give an empty folder.
    fs::path d = root_ / ("into-" + name);
    fs::create_directory(d);
    return d;
  }

  test_support::TempDir temp_{"vandrels-archive"};
  // This member depends on `temp_` being declared above it, because members are initialised in
  // declaration order.
  fs::path root_ = temp_.path();
  static inline std::unique_ptr<test_support::TempDir> archives_dir_;
  static inline fs::path archives_;
  static inline std::string made_error_;
};

TEST_F(ArchiveTest, RefusesEveryEntryThatIsNotAPlainFileOrFolder) {
  struct Case {
    const char* kind;
    const char* error;
  };
  // Duplicate names fail when the second file is created, so an existing file is never
  // overwritten. In file_then_folder, "x" is already a file when "x/y" needs it as a folder.
  const Case cases[] = {
      {"symlink", "unpack the update: the entry `bin/link` is a symbolic link, which is not allowed"},
      {"hardlink", "unpack the update: the entry `b` is a hard link, which is not allowed"},
      {"chardev", "unpack the update: the entry `dev/null` is a character device, which is not allowed"},
      {"fifo", "unpack the update: the entry `pipe` is a FIFO, which is not allowed"},
      {"absolute", "unpack the update: the entry `/etc/cron.d/x` has an absolute name"},
      {"dotdot", "unpack the update: the entry `bin/../../outside` has a name that is not a plain path"},
      {"dot_component", "unpack the update: the entry `bin/./tool` has a name that is not a plain path"},
      {"backslash", "unpack the update: the entry `bin\\tool` contains a backslash"},
      {"duplicate", "unpack the update: create `same`: File exists"},
      {"file_then_folder", "unpack the update: make the folder `x`: Not a directory"},
      {"plain_tar", "unpack the update: the archive is not gzip-compressed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::path into = dest(c.kind);
    auto r = unpack_tar_gz(make(c.kind), into);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    // After every refusal, nothing may have been written outside the target folder and no symlink
    // may exist.
    EXPECT_FALSE(fs::exists(root_ / "outside"));
    EXPECT_FALSE(fs::is_symlink(into / "bin" / "link"));
  }
}

// Besides long names, the "modes" archive shows that a leading "./" is accepted, while
// "bin/./tool" in the refusals is not. Only the 0777 permission bits of an entry are kept.
TEST_F(ArchiveTest, UnpacksFoldersFilesAndLongNamesKeepingOnlyPermissionBits) {
  for (const char* kind : {"long_gnu", "long_pax"}) {
    SCOPED_TRACE(kind);
    fs::path into = dest(kind);
    auto r = unpack_tar_gz(make(kind), into);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_file(into / "deep" / std::string(120, 'n') / "file.txt"), "long");
  }

  fs::path into = dest("modes");
  auto r = unpack_tar_gz(make("modes"), into);
  ASSERT_TRUE(r) << r.error().message;
  struct stat st {};
  ASSERT_EQ(::stat((into / "bin" / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // the set-user-id bit is gone
  EXPECT_EQ(read_file(into / "share" / "readme"), "text");
  ASSERT_EQ(::stat((into / "share" / "readme").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The system tar names its entries with a leading "./", including an entry for "." itself. Empty
// folders and the execute bit must survive unpacking.
TEST_F(ArchiveTest, ReadsWhatTheSystemTarMakesOfAFolder) {
  fs::path tree = root_ / "tree";
  fs::create_directories(tree / "bin");
  std::ofstream(tree / "bin" / "app") << "#!/bin/sh\necho new\n";
  fs::permissions(tree / "bin" / "app", fs::perms(0755));
  fs::create_directories(tree / "empty");
  fs::path out = root_ / "tree.tar.gz";
  auto made = base::run_capture(
      {.argv = {"tar", "-czf", out.string(), "-C", tree.string(), "."}, .env = base::Env::current().entries(), .timeout = 60s});
  ASSERT_TRUE(made && made->status.success());
  fs::path into = dest("tree");
  auto r = unpack_tar_gz(out, into);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read_file(into / "bin" / "app"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(fs::is_directory(into / "empty"));
  EXPECT_EQ(::access((into / "bin" / "app").c_str(), X_OK), 0);
}

TEST_F(ArchiveTest, BoundsTheBytesAndRefusesATruncatedArchive) {
  // The "big" archive holds 2000 bytes of file data. A limit of 1500 refuses it, and a limit of
  // 2000 accepts it, so a total equal to the limit is allowed.
  auto big = unpack_tar_gz(make("big"), dest("big"), UnpackLimits{1500});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "unpack the update: the archive unpacks to more than 1500 bytes");
  EXPECT_TRUE(unpack_tar_gz(make("big"), dest("big-enough"), UnpackLimits{2000}));

  fs::path whole = make("big");
  std::string bytes = read_file(whole);
  fs::path cut = root_ / "cut.tar.gz";
  // Cutting the file in half breaks the stream at some point the test does not control, so only
  // the common message prefix is checked.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  auto r = unpack_tar_gz(cut, dest("cut"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("unpack the update: the archive ")) << r.error().message;
}

}  // namespace
}  // namespace vandrels::desktop::self_update
