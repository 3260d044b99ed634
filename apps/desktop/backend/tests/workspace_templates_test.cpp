// Quick-start projects: the starters' exact bytes, the names derived from a display name, and
// what happens to the project folder when something is in the way or registration fails.
#include "ipc/workspaces/workspace_templates.hpp"

#include <gtest/gtest.h>

#include "vandrels/base/record.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::entries_of;
using testing::listing;
using testing::write_file;
using T = WorkspaceQuickStartTemplateDto;

// The get-started instructions each template writes, compared byte for byte below.
const std::string kGetStartedEmpty =
    "---\nname: get-started\ndescription: Prepare a first local project plan from the starter files.\n---\n\n"
    "# Get Started\n\nReview the local files and propose the first useful project steps.\n";
const std::string kGetStartedNextjs =
    "---\nname: nextjs-get-started\ndescription: Prepare a first local Next.js implementation plan from the starter "
    "files.\n---\n\n# Next.js Get Started\n\nInspect the starter and propose the first useful route, component, and "
    "validation steps.\n";
const std::string kGetStartedGstack =
    "---\nname: gstack-get-started\ndescription: Prepare a first local gstack implementation plan from the starter "
    "files.\n---\n\n# gstack Get Started\n\nInspect the starter and propose the first useful local workflow and "
    "validation steps.\n";

class QuickStartTest : public testing::RuntimeFixture {
 protected:
  // Uses in("") as the parent folder and Nextjs unless a test chooses otherwise.
  std::expected<WorkspaceRecord, IpcErrorDto> start(const std::string& id, const std::string& name, T t = T::Nextjs) {
    return create_quick_start_workspace(runtime(), id, name, in(""), t);
  }
};

TEST_F(QuickStartTest, StartersAreWrittenByteForByteAndCopiedIntoTheWorkspace) {
  struct Case {
    T template_id;
    std::map<std::string, std::string> files;
  };
  // The display name "Client Portal" lands in the README heading and the page or main source. The
  // package name is derived from it as "client-portal".
  const Case cases[] = {
      {T::Empty,
       {{"README.md", "# Client Portal\n\nLocal project created from the Empty starter.\n"},
        {".vandrel/settings.toml", "schema_version = 1\nstarter = \"empty\"\n"},
        {".vandrel/vandrels/get-started.md", kGetStartedEmpty}}},
      {T::Nextjs,
       {{"README.md",
         "# Client Portal\n\nOffline Next.js starter materialized by vandrelsapp.\n\nNo packages are installed during "
         "project creation.\n"},
        {"package.json",
         "{\n  \"name\": \"client-portal\",\n  \"private\": true,\n  \"scripts\": {\n    \"dev\": \"next dev\",\n"
         "    \"build\": \"next build\",\n    \"start\": \"next start\"\n  },\n  \"dependencies\": {\n"
         "    \"next\": \"latest\",\n    \"react\": \"latest\",\n    \"react-dom\": \"latest\"\n  },\n"
         "  \"devDependencies\": {\n    \"typescript\": \"latest\"\n  }\n}\n"},
        {"app/page.tsx", "export default function Page() {\n  return <main>Client Portal</main>;\n}\n"},
        {".vandrel/settings.toml", "schema_version = 1\nstarter = \"nextjs\"\n"},
        {".vandrel/vandrels/get-started.md", kGetStartedNextjs}}},
      {T::Gstack,
       {{"README.md",
         "# Client Portal\n\nOffline gstack starter materialized by vandrelsapp.\n\nNo packages or cloud resources are "
         "installed during project creation.\n"},
        {"package.json",
         "{\n  \"name\": \"client-portal\",\n  \"private\": true,\n  \"scripts\": {\n    \"dev\": \"tsx src/main.ts\",\n"
         "    \"check\": \"tsc --noEmit\"\n  },\n  \"dependencies\": {},\n  \"devDependencies\": {\n"
         "    \"tsx\": \"latest\",\n    \"typescript\": \"latest\"\n  }\n}\n"},
        {"src/main.ts",
         "export function main() {\n  return \"Client Portal\";\n}\n\nif (import.meta.url === `file://${process.argv[1]}`) "
         "{\n  console.log(main());\n}\n"},
        {".vandrel/settings.toml", "schema_version = 1\nstarter = \"gstack\"\n"},
        {".vandrel/vandrels/get-started.md", kGetStartedGstack}}},
  };
  // n gives each case its own parent folder and workspace id, so the three creations never
  // collide.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.template_id));
    const std::string parent = "parent" + std::to_string(n);
    const std::string id = "qs" + std::to_string(n++);
    fs::create_directories(in(parent));
    // The display name is passed with surrounding spaces. The record keeps it verbatim, while the
    // folder name is trimmed.
    auto record = create_quick_start_workspace(runtime(), id, "  Client Portal  ", in(parent), c.template_id);
    ASSERT_TRUE(record) << debug_form(record.error());
    EXPECT_EQ(record->display_name, "  Client Portal  ");
    EXPECT_EQ(record->source_mode, WorkspaceSourceModeDto::CopyIn);
    // Exactly one entry, the project folder, is added to the parent.
    EXPECT_EQ(entries_of(in(parent)), std::vector<std::string>{"Client Portal"});

    std::map<std::string, std::string> expected;
    for (const auto& [path, content] : c.files) {
      expected[path] = "file:" + content;
      // Every ancestor of a file is expected as a "dir" entry. For example,
      // ".vandrel/vandrels/get-started.md" adds ".vandrel/vandrels" and ".vandrel".
      for (fs::path dir = fs::path(path).parent_path(); !dir.empty(); dir = dir.parent_path()) expected[dir.string()] = "dir";
    }
    EXPECT_EQ(listing(in(parent) / "Client Portal"), expected);
    // The workspace works on its own copy, not on the project folder.
    EXPECT_EQ(record->managed_path, root_of(id) / "source");
    // The managed copy must hold the same tree, with the skip_git flag set for the comparison.
    EXPECT_EQ(listing(record->managed_path, /*skip_git=*/true), expected);
    std::vector<std::string> order;
    // The template's file list has one entry per expected file, and get-started.md comes last.
    for (const TemplateFile& file : quick_start_template_files(c.template_id)) order.emplace_back(file.relative_path);
    EXPECT_EQ(order.size(), c.files.size());
    EXPECT_EQ(order.back(), ".vandrel/vandrels/get-started.md");
  }
}

TEST(QuickStartNames, FolderAndPackageNames) {
  struct Case {
    const char* display;
    const char* folder;  // nullptr: Forbidden
    const char* package;
  };
  // Folder names are trimmed but otherwise kept, including non-ASCII letters and dots. Separators,
  // ':', '?', '|', quotes, a tab, U+0085, "." and ".." are refused. Package names drop non-ASCII
  // letters, lower-case ASCII, collapse every other run into one '-', trim the hyphens at the
  // ends, and fall back to "vandrels-project" when nothing is left.
  const Case cases[] = {
      {"My App", "My App", "my-app"},
      {"  \xc3\x9c" "ber_Projekt 2  ", "\xc3\x9c" "ber_Projekt 2", "ber-projekt-2"},
      {"---", "---", "vandrels-project"},
      {"\xc3\x84rger", "\xc3\x84rger", "rger"},
      {"\xc3\x84", "\xc3\x84", "vandrels-project"},
      {"Q3 report.final", "Q3 report.final", "q3-report-final"},
      {"\xc4\xb0x", "\xc4\xb0x", "i-x"},  // the full lower-case mapping of U+0130 is two code points
      {"\xe2\x80\x83 Tab\tName \xe2\x80\x83", nullptr, "tab-name"},
      {"a/b", nullptr, "a-b"},
      {"a\\b", nullptr, "a-b"},
      {"a:b", nullptr, "a-b"},
      {"what?", nullptr, "what"},
      {"x|y", nullptr, "x-y"},
      {"say \"hi\"", nullptr, "say-hi"},
      {"a\xc2\x85" "b", nullptr, "a-b"},
      {".", nullptr, "vandrels-project"},
      {"..", nullptr, "vandrels-project"},
      {"   ", nullptr, "vandrels-project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    auto folder = safe_project_dir_name(c.display);
    if (c.folder) {
      ASSERT_TRUE(folder);
      EXPECT_EQ(*folder, c.folder);
    } else {
      ASSERT_FALSE(folder);
      // Refusals must be the plain Forbidden error, compared through the debug form.
      EXPECT_EQ(debug_form(folder.error()), debug_form(IpcErrorDto::forbidden()));
    }
    EXPECT_EQ(quick_start_package_name(c.display), c.package);
  }
}

TEST(QuickStartNames, TheNameIsEscapedForTheFileItLandsIn) {
  const std::string name = "R&D {x} `y` _z_ #1";
  // Returns "missing" when the template has no file at that path, so a wrong path fails the
  // comparison instead of crashing.
  auto rendered = [&](T t, std::string_view path) {
    for (const TemplateFile& file : quick_start_template_files(t))
      if (file.relative_path == path) return render_template_file(file, name);
    return std::string("missing");
  };
  // The same name is escaped per target file. JSX text turns '&' and the braces into entities,
  // Markdown backslashes '&', '`', '_' and '#' but not braces, and a JS string leaves all of these
  // alone.
  EXPECT_EQ(rendered(T::Nextjs, "app/page.tsx"),
            "export default function Page() {\n  return <main>R&amp;D &#123;x&#125; `y` _z_ #1</main>;\n}\n");
  EXPECT_TRUE(rendered(T::Gstack, "README.md").starts_with("# R\\&D {x} \\`y\\` \\_z\\_ \\#1\n\n")) << rendered(T::Gstack, "README.md");
  EXPECT_TRUE(rendered(T::Gstack, "src/main.ts").starts_with("export function main() {\n  return \"R&D {x} `y` _z_ #1\";\n"));

  struct Case {
    TemplateEscape escape;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {TemplateEscape::JsString, "a\"b\\c", "a\\\"b\\\\c"},
      {TemplateEscape::JsString, "line\xe2\x80\xa8sep\x01", "line\\u2028sep\\u0001"},
      {TemplateEscape::JsonString, "\"}", "\\\"}"},
      {TemplateEscape::JsxText, "</main>{x}", "&lt;/main&gt;&#123;x&#125;"},
      {TemplateEscape::Markdown, "<b>", "\\<b\\>"},
      {TemplateEscape::None, "<b>", "<b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_template_value(c.in, c.escape), c.out) << c.in;
}

TEST_F(QuickStartTest, WhatIsAlreadyAtTheProjectFolder) {
  // An empty folder is used as it is.
  fs::create_directories(in("Reuse"));
  // An existing empty folder is reused, and the starter files are written straight into it.
  auto reused = start("reuse", "Reuse", T::Empty);
  ASSERT_TRUE(reused) << debug_form(reused.error());
  EXPECT_EQ(entries_of(in("Reuse")), (std::vector<std::string>{".vandrel", "README.md"}));

  write_file(in("Hidden") / ".keep", "mine");
  write_file(in("File"), "a file");
  fs::create_directories(in("target"));
  fs::create_symlink(in("target"), in("Linked"));
  fs::create_symlink(in("nowhere"), in("Dangling"));
  struct Case {
    const char* name;
    IpcErrorDto error;
  };
  // A non-empty folder conflicts even when its only entry is hidden, and so does a dangling link.
  // A plain file or a link to a folder is Forbidden.
  const Case cases[] = {
      {"Hidden", IpcErrorDto::conflict()},
      {"File", IpcErrorDto::forbidden()},
      {"Linked", IpcErrorDto::forbidden()},
      {"Dangling", IpcErrorDto::conflict()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = start(std::string("id") + c.name, c.name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(debug_form(refused.error()), debug_form(c.error));
  }
  // Each refused target is left exactly as it was: the hidden file, the plain file, the link
  // target and the dangling link with no target made.
  EXPECT_EQ(listing(in("Hidden")), (std::map<std::string, std::string>{{".keep", "file:mine"}}));
  EXPECT_EQ(testing::read_file(in("File")), "a file");
  EXPECT_TRUE(entries_of(in("target")).empty());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(in("Dangling"))));
  EXPECT_FALSE(fs::exists(in("nowhere")));
  // Of all the attempts, only "reuse" registered a workspace root.
  EXPECT_EQ(entries_of(store() / "workspaces"), std::vector<std::string>{"reuse"});
}

TEST_F(QuickStartTest, FailuresLeaveNoFolderThisCallMade) {
  // Registration refuses the id after the starter was written: the new folder goes again.
  auto unsafe = start("bad id", "Fresh");
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(debug_form(unsafe.error()), debug_form(IpcErrorDto::forbidden()));
  EXPECT_FALSE(fs::exists(in("Fresh")));

  // A folder that was there before stays, holding what was written.
  fs::create_directories(in("Kept"));
  // Here the folder existed beforehand, so it is kept along with the files written into it.
  ASSERT_FALSE(start("bad id", "Kept", T::Empty));
  EXPECT_EQ(entries_of(in("Kept")), (std::vector<std::string>{".vandrel", "README.md"}));

  // An id in use is the registration's Conflict.
  ASSERT_TRUE(start("taken", "First"));
  auto taken = start("taken", "Second");
  ASSERT_FALSE(taken);
  // The second attempt's folder "Second" is removed as well, as the check below shows.
  EXPECT_EQ(debug_form(taken.error()), debug_form(IpcErrorDto::conflict()));
  EXPECT_FALSE(fs::exists(in("Second")));

  // The store's own folders are never a parent.
  auto inside = create_quick_start_workspace(runtime(), "inside", "Proj", store() / "workspaces", T::Empty);
  ASSERT_FALSE(inside);
  EXPECT_EQ(debug_form(inside.error()), debug_form(IpcErrorDto::forbidden()));
  EXPECT_FALSE(fs::exists(store() / "workspaces" / "Proj"));

  struct ParentCase {
    fs::path parent;
    IpcErrorDto error;
  };
  fs::create_symlink(in(""), temp_ / "link-to-in");
  // A relative path, a ".." component or a symlinked parent is Forbidden. A parent that does not
  // exist, or one that is a file, is NotFound.
  const ParentCase parents[] = {
      {"relative/dir", IpcErrorDto::forbidden()},
      {in("") / ".." / "in", IpcErrorDto::forbidden()},
      {temp_ / "link-to-in", IpcErrorDto::forbidden()},
      {in("missing"), IpcErrorDto::not_found()},
      {in("Kept") / "README.md", IpcErrorDto::not_found()},
  };
  for (const ParentCase& c : parents) {
    SCOPED_TRACE(c.parent.string());
    auto refused = create_quick_start_workspace(runtime(), "p", "P", c.parent, T::Empty);
    ASSERT_FALSE(refused);
    EXPECT_EQ(debug_form(refused.error()), debug_form(c.error));
  }
  // None of these refused parents left a workspace root for id "p".
  EXPECT_FALSE(fs::exists(store() / "workspaces" / "p"));
}

TEST(QuickStartList, FixedCandidatesAndRequestForm) {
  auto list = workspace_start_from_list();
  ASSERT_TRUE(list);
  // The list is fixed: three templates followed by the existing-folder choice, all available, with
  // uiState "success".
  EXPECT_EQ(base::to_json_text(*list),
            R"({"candidates":[{"id":"empty","kind":"quick-start-template","available":true},)"
            R"({"id":"nextjs","kind":"quick-start-template","available":true},)"
            R"({"id":"gstack","kind":"quick-start-template","available":true},)"
            R"({"id":"existing-folder","kind":"existing-folder","available":true}],"uiState":"success"})");

  WorkspaceCreateQuickStartReq expected{"w", "Name", "/p", T::Gstack};
  // A request reads from a positional array or from a camelCase object. Unknown keys such as
  // "extra" are ignored, but an unknown template value makes the read fail.
  auto from_array = base::from_request_text<WorkspaceCreateQuickStartReq>(R"(["w","Name","/p","gstack"])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, expected);
  auto from_object = base::from_request_text<WorkspaceCreateQuickStartReq>(
      R"({"workspaceId":"w","displayName":"Name","parentPath":"/p","template":"gstack","extra":1})");
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_object, expected);
  EXPECT_FALSE(base::from_request_text<WorkspaceCreateQuickStartReq>(
      R"({"workspaceId":"w","displayName":"Name","parentPath":"/p","template":"react"})"));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
