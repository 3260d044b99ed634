/*
 * Tests the GECOS display name, picture reading and candidate listing. The picture test writes
 * files of each kind into a temporary folder: images, text, an empty file, a symlink, a FIFO, a
 * folder and an oversized file. It then checks which media type and bytes each candidate list
 * yields.
 */
#include "vandrels/platform/account.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "standin.hpp"

namespace vandrels::platform {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(GecosDisplayName, FirstFieldTrimmed) {
  struct Case {
    std::string_view gecos;
    std::optional<std::string> name;
  };
  // The cases cover the cut at the first comma, trimming, valid multibyte text kept as is, a lone
  // invalid byte replaced, and names that end up empty.
  const Case cases[] = {
      {"Ada Lovelace,Room 1,555-0100,,", "Ada Lovelace"},
      {"  Ada Lovelace  ", "Ada Lovelace"},
      {"Ren\xC3\xA9 Descartes", "Ren\xC3\xA9 Descartes"},
      {"Bad \xFF Byte", "Bad \xEF\xBF\xBD Byte"},
      {",Room 1", std::nullopt},
      {"", std::nullopt},
      {" \t", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gecos_display_name(c.gecos), c.name) << c.gecos;
}

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string jpeg = "\xFF\xD8\xFF\xE0 jfif";
// The explicit length of 16 keeps the zero bytes of the size field inside the string.
const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

TEST(AccountPicture, FirstUsableCandidateWins) {
  TempDir dir;
  write_file(dir / "text", "not a picture");
  write_file(dir / "empty", "");
  write_file(dir / "face.png", png);
  write_file(dir / "photo.jpg", jpeg);
  write_file(dir / "anim.gif", "GIF89a....");
  write_file(dir / "pic.webp", webp);
  std::filesystem::create_symlink(dir / "face.png", dir / ".face");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  // Three signature bytes plus the limit's worth of filler put the file just over the limit, so
  // the size check refuses it.
  write_file(dir / "huge", std::string("\xFF\xD8\xFF") + std::string(max_account_picture_bytes, 'x'));

  struct Case {
    std::string name;
    std::vector<std::string> candidates;
    std::optional<std::string> media_type;
    std::string bytes;
  };
  const Case cases[] = {
      {"missing icon, then the face file through its link", {"missing", ".face"}, "image/png", png},
      {"the AccountsService icon first", {"photo.jpg", ".face"}, "image/jpeg", jpeg},
      // A FIFO would block a plain open or read until someone writes to it.
      {"a FIFO is skipped unread", {"fifo", "photo.jpg"}, "image/jpeg", jpeg},
      {"folders, empty and non-image files are skipped", {"folder", "empty", "text", "anim.gif"}, "image/gif",
       "GIF89a...."},
      {"webp", {"pic.webp"}, "image/webp", webp},
      {"over the size limit", {"huge"}, std::nullopt, ""},
      {"nothing usable", {"missing", "text"}, std::nullopt, ""},
      {"no candidates", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::filesystem::path> paths;
    for (const auto& name : c.candidates) paths.push_back(dir / name);
    auto picture = read_account_picture(paths);
    // Whether a picture was found is asserted first, so the cases without one skip the content
    // checks.
    ASSERT_EQ(picture.has_value(), c.media_type.has_value()) << c.name;
    if (!picture) continue;
    EXPECT_EQ(picture->media_type, *c.media_type) << c.name;
    EXPECT_EQ(picture->bytes, c.bytes) << c.name;
  }
}

TEST(AccountPicture, DataUrlCarriesTheMediaType) {
  AccountPicture picture{"image/png", "\x89PNG"};
  // Four bytes encode to eight base64 characters, the last two of them padding.
  EXPECT_EQ(picture.data_url(), "data:image/png;base64,iVBORw==");
}

TEST(AccountPicture, CandidatesAreTheIconThenTheFaceFile) {
  auto candidates = account_picture_candidates();
  // Reads the real account of the user running the test, so it assumes a plain login name and an
  // absolute home folder.
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().parent_path(), "/var/lib/AccountsService/icons");
  EXPECT_EQ(candidates.back().filename(), ".face");
}

}  // namespace
}  // namespace vandrels::platform
