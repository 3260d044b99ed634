/*
 * Builds a new workspace from one of three built-in starters (empty, Next.js, gstack).
 * quick_start_template_files gives a starter's files, and render_template_file fills in the
 * project and package names, escaped for each file's syntax. materialize_quick_start_template
 * writes the files below a descriptor of the project folder. create_quick_start_workspace checks
 * the parent folder and the folder name and keeps the project clear of the store root. It then
 * creates the folder or reuses an empty one, writes the starter and registers a copy-in workspace,
 * and on failure removes the folder only if this call made it.
 */
#include "ipc/workspaces/workspace_templates.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "ipc/events.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// render_template_file replaces the project placeholder with the trimmed display name and the
// package placeholder with the slug from quick_start_package_name.
constexpr std::string_view kProjectNamePlaceholder = "__PROJECT_NAME__";
constexpr std::string_view kPackageNamePlaceholder = "__PACKAGE_NAME__";
// Used when the display name has no ASCII letter or digit at all, for example a name written only
// in Japanese.
constexpr std::string_view kFallbackPackageName = "vandrels-project";

// Each readme holds the project placeholder in Markdown text, so the starter lists pair it with
// Markdown escaping.
constexpr std::string_view kEmptyReadme =
    "# __PROJECT_NAME__\n"
    "\n"
    "Local project created from the Empty starter.\n";
constexpr std::string_view kNextjsReadme =
    "# __PROJECT_NAME__\n"
    "\n"
    "Offline Next.js starter materialized by vandrelsapp.\n"
    "\n"
    "No packages are installed during project creation.\n";
constexpr std::string_view kGstackReadme =
    "# __PROJECT_NAME__\n"
    "\n"
    "Offline gstack starter materialized by vandrelsapp.\n"
    "\n"
    "No packages or cloud resources are installed during project creation.\n";

// These hold no placeholder and are written with no escaping. Each starter value is the same id
// that start_from_candidates lists.
constexpr std::string_view kEmptySettings = "schema_version = 1\nstarter = \"empty\"\n";
constexpr std::string_view kNextjsSettings = "schema_version = 1\nstarter = \"nextjs\"\n";
constexpr std::string_view kGstackSettings = "schema_version = 1\nstarter = \"gstack\"\n";

constexpr std::string_view kEmptyGetStarted =
    "---\n"
    "name: get-started\n"
    "description: Prepare a first local project plan from the starter files.\n"
    "---\n"
    "\n"
    "# Get Started\n"
    "\n"
    "Review the local files and propose the first useful project steps.\n";
constexpr std::string_view kNextjsGetStarted =
    "---\n"
    "name: nextjs-get-started\n"
    "description: Prepare a first local Next.js implementation plan from the starter files.\n"
    "---\n"
    "\n"
    "# Next.js Get Started\n"
    "\n"
    "Inspect the starter and propose the first useful route, component, and validation steps.\n";
constexpr std::string_view kGstackGetStarted =
    "---\n"
    "name: gstack-get-started\n"
    "description: Prepare a first local gstack implementation plan from the starter files.\n"
    "---\n"
    "\n"
    "# gstack Get Started\n"
    "\n"
    "Inspect the starter and propose the first useful local workflow and validation steps.\n";

// Here the package placeholder sits inside a JSON string, so it gets JsonString escaping. The slug
// holds only ASCII letters, digits and dashes, so escaping leaves it unchanged.
constexpr std::string_view kNextjsPackage =
    "{\n"
    "  \"name\": \"__PACKAGE_NAME__\",\n"
    "  \"private\": true,\n"
    "  \"scripts\": {\n"
    "    \"dev\": \"next dev\",\n"
    "    \"build\": \"next build\",\n"
    "    \"start\": \"next start\"\n"
    "  },\n"
    "  \"dependencies\": {\n"
    "    \"next\": \"latest\",\n"
    "    \"react\": \"latest\",\n"
    "    \"react-dom\": \"latest\"\n"
    "  },\n"
    "  \"devDependencies\": {\n"
    "    \"typescript\": \"latest\"\n"
    "  }\n"
    "}\n";
constexpr std::string_view kGstackPackage =
    "{\n"
    "  \"name\": \"__PACKAGE_NAME__\",\n"
    "  \"private\": true,\n"
    "  \"scripts\": {\n"
    "    \"dev\": \"tsx src/main.ts\",\n"
    "    \"check\": \"tsc --noEmit\"\n"
    "  },\n"
    "  \"dependencies\": {},\n"
    "  \"devDependencies\": {\n"
    "    \"tsx\": \"latest\",\n"
    "    \"typescript\": \"latest\"\n"
    "  }\n"
    "}\n";
// The placeholder sits in JSX element text, so it gets JsxText escaping.
constexpr std::string_view kNextjsPage =
    "export default function Page() {\n"
    "  return <main>__PROJECT_NAME__</main>;\n"
    "}\n";
// The placeholder sits inside a double-quoted JavaScript string literal, so it gets JsString
// escaping.
constexpr std::string_view kGstackMain =
    "export function main() {\n"
    "  return \"__PROJECT_NAME__\";\n"
    "}\n"
    "\n"
    "if (import.meta.url === `file://${process.argv[1]}`) {\n"
    "  console.log(main());\n"
    "}\n";

// Builds a new string and always searches the original text after the last match. Inserted text is
// never searched again, so a display name that contains the placeholder is not expanded twice.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// Refuses C0 controls, DEL, C1 controls, both slash kinds and the listed punctuation. Other code
// points, including non-ASCII letters, are allowed.
bool refused_in_folder_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'/': case U'\\': case U'"': case U'*': case U':': case U'<': case U'>': case U'?': case U'|':
      return true;
    default:
      return false;
  }
}

// Appends each code point of text through `one`; malformed bytes are passed on unchanged.
template <class Fn>
void for_each_code_point(std::string_view text, Fn one) {
  // A malformed byte reaches the callback as nullopt with a one-byte slice and the scan moves on
  // by one byte. Decoding therefore starts again at the very next byte.
  std::size_t at = 0;
  while (at < text.size()) {
    auto decoded = base::decode_utf8_at(text, at);
    if (!decoded) {
      one(std::nullopt, text.substr(at, 1));
      ++at;
      continue;
    }
    one(std::optional<char32_t>(decoded->code_point), text.substr(at, decoded->length));
    at += decoded->length;
  }
}

}  // namespace

// Each entry is a relative path, the escaping its placeholders need, and the raw content.
// materialize_quick_start_template checks every path before it writes.
std::vector<TemplateFile> quick_start_template_files(WorkspaceQuickStartTemplateDto template_id) {
  using E = TemplateEscape;
  switch (template_id) {
    case WorkspaceQuickStartTemplateDto::Empty:
      return {{"README.md", E::Markdown, kEmptyReadme},
              {".vandrel/settings.toml", E::None, kEmptySettings},
              {".vandrel/vandrels/get-started.md", E::Markdown, kEmptyGetStarted}};
    case WorkspaceQuickStartTemplateDto::Nextjs:
      return {{"README.md", E::Markdown, kNextjsReadme},
              {"package.json", E::JsonString, kNextjsPackage},
              {"app/page.tsx", E::JsxText, kNextjsPage},
              {".vandrel/settings.toml", E::None, kNextjsSettings},
              {".vandrel/vandrels/get-started.md", E::Markdown, kNextjsGetStarted}};
    case WorkspaceQuickStartTemplateDto::Gstack:
      return {{"README.md", E::Markdown, kGstackReadme},
              {"package.json", E::JsonString, kGstackPackage},
              {"src/main.ts", E::JsString, kGstackMain},
              {".vandrel/settings.toml", E::None, kGstackSettings},
              {".vandrel/vandrels/get-started.md", E::Markdown, kGstackGetStarted}};
  }
  // Reached only for a value outside the three enumerators, and then no file is written.
  return {};
}

// The three starter ids match the starter values written into each starter's settings file.
std::vector<WorkspaceStartFromCandidateDto> start_from_candidates() {
  using K = WorkspaceStartFromKindDto;
  return {{"empty", K::QuickStartTemplate, true},
          {"nextjs", K::QuickStartTemplate, true},
          {"gstack", K::QuickStartTemplate, true},
          {"existing-folder", K::ExistingFolder, true}};
}

// Trims the name and refuses an empty name, ".", "..", bytes that are not valid UTF-8 and any
// refused code point. It answers the trimmed text unchanged, so "  My App " gives "My App" and
// "a/b" gives Forbidden.
std::expected<std::string, IpcErrorDto> safe_project_dir_name(std::string_view display_name) {
  std::string_view name = base::trim(display_name);
  if (name.empty() || name == "." || name == "..") return std::unexpected(IpcErrorDto::forbidden());
  // A folder name must be text; malformed bytes would be a name nobody typed.
  if (!base::is_valid_utf8(name)) return std::unexpected(IpcErrorDto::forbidden());
  bool refused = false;
  // UTF-8 validity was checked above, so every call here gets a decoded code point.
  for_each_code_point(name, [&](std::optional<char32_t> c, std::string_view) {
    if (c && refused_in_folder_name(*c)) refused = true;
  });
  if (refused) return std::unexpected(IpcErrorDto::forbidden());
  return std::string(name);
}

// Lowercases each code point, then keeps runs of ASCII letters and digits joined by single dashes.
// For example "  My App!! v2" gives "my-app-v2", and "Ünïcode" gives "n-code" because non-ASCII
// letters count as separators. U+0130 lowercases to "i" plus a combining dot, so it adds an "i".
std::string quick_start_package_name(std::string_view display_name) {
  std::string lowered;
  for_each_code_point(base::trim(display_name), [&](std::optional<char32_t> c, std::string_view bytes) {
    // The one full lower-case mapping that differs from the simple one and yields ASCII.
    if (c && *c == 0x0130) {
      lowered += "i\u0307";
      return;
    }
    lowered += c ? base::to_lower(bytes) : std::string(bytes);
  });
  std::string out;
  // A dash is added only before the next kept character and only once output exists. Leading and
  // trailing separators therefore leave no dash, and a run of them gives just one.
  bool pending_dash = false;
  for (char ch : lowered) {
    if (base::is_ascii_alnum(ch)) {
      if (pending_dash && !out.empty()) out.push_back('-');
      pending_dash = false;
      out.push_back(ch);
    } else {
      pending_dash = true;
    }
  }
  return out.empty() ? std::string(kFallbackPackageName) : out;
}

std::string escape_template_value(std::string_view value, TemplateEscape escape) {
  std::string out;
  switch (escape) {
    case TemplateEscape::None:
      return std::string(value);
    case TemplateEscape::Markdown:
      // Characters that could start emphasis, code, links, raw HTML, entities or a heading's
      // closing sequence; CommonMark shows a backslash-escaped one literally.
      for (char ch : value) {
        // Example: "a_b" becomes "a\_b".
        if (std::string_view("\\`*_[]<>#&~|").find(ch) != std::string_view::npos) out.push_back('\\');
        out.push_back(ch);
      }
      return out;
    // Braces would open a JSX expression, and < > & would be read as markup or entities. Each one
    // becomes a character reference that displays literally, so "A{b}" gives "A&#123;b&#125;".
    case TemplateEscape::JsxText:
      for (char ch : value) {
        switch (ch) {
          case '{': out += "&#123;"; break;
          case '}': out += "&#125;"; break;
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          case '&': out += "&amp;"; break;
          default: out.push_back(ch);
        }
      }
      return out;
    case TemplateEscape::JsString:
    case TemplateEscape::JsonString:
      for_each_code_point(value, [&](std::optional<char32_t> c, std::string_view bytes) {
        char32_t cp = c.value_or(0xFFFD);
        if (cp == U'"' || cp == U'\\') {
          out.push_back('\\');
          out.push_back(static_cast<char>(cp));
        } else if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029) {
          // Eight bytes hold the backslash, "u", four hex digits and the NUL. Code points reaching
          // this branch are at most 0x2029, so four digits are enough.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
          out += buffer;
        } else if (!c) {
          out += "\\ufffd";
        } else {
          out.append(bytes);
        }
      });
      return out;
  }
  // Reached only for a value outside the listed enumerators, and then it returns an empty string.
  return out;
}

std::string render_template_file(const TemplateFile& file, std::string_view display_name) {
  std::string text(file.content);
  // Both values go through the same escaping as the file. The project name is trimmed here, and
  // quick_start_package_name trims on its own.
  replace_all(text, kProjectNamePlaceholder, escape_template_value(base::trim(display_name), file.escape));
  replace_all(text, kPackageNamePlaceholder, escape_template_value(quick_start_package_name(display_name), file.escape));
  return text;
}

// Answers true at the first entry other than "." and "..", without reading the rest of the folder.
std::expected<bool, IpcErrorDto> directory_has_any_entry(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr)
    return std::unexpected(IpcErrorDto::internal("read quick-start folder: " + std::string(std::strerror(errno))));
  bool any = false;
  for (;;) {
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // to tell the two apart. The folder is closed on every return path.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      int error = errno;
      ::closedir(dir);
      if (error != 0)
        return std::unexpected(IpcErrorDto::internal("read quick-start folder entry: " + std::string(std::strerror(error))));
      return any;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    any = true;
    ::closedir(dir);
    return any;
  }
}

std::expected<void, IpcErrorDto> materialize_quick_start_template(WorkspaceQuickStartTemplateDto template_id,
                                                                  const fs::path& project_dir, std::string_view display_name) {
  // Every write goes below a descriptor of the project folder without following links, so a
  // link planted inside a reused folder meanwhile cannot send a starter file elsewhere.
  auto root = base::open_dir(project_dir);
  if (!root)
    return std::unexpected(IpcErrorDto::internal("create starter directory: " + std::string(std::strerror(root.error().code))));
  for (const TemplateFile& file : quick_start_template_files(template_id)) {
    // Checks the built-in paths under the default bounded rules and refuses them before anything
    // is written.
    TRYV(validate_workspace_path(file.relative_path));
    base::WriteOptions options;
    options.create_parents = true;
    // Files are not flushed to disk one by one.
    options.sync = false;
    auto written = base::atomic_write_at(root->get(), file.relative_path, render_template_file(file, display_name), options);
    if (!written) {
      // A failure to create a parent folder is told apart from a failed file write by the "mkdir"
      // prefix of the message from base.
      bool parent_failed = written.error().message.starts_with("mkdir");
      std::string reason = written.error().code != 0 ? std::strerror(written.error().code) : written.error().message;
      return std::unexpected(
          IpcErrorDto::internal(std::string(parent_failed ? "create starter directory: " : "write starter file: ") + reason));
    }
  }
  return {};
}

std::expected<WorkspaceRecord, IpcErrorDto> create_quick_start_workspace(AppRuntime& runtime, std::string_view workspace_id,
                                                                         std::string_view display_name,
                                                                         const fs::path& parent_path,
                                                                         WorkspaceQuickStartTemplateDto template_id) {
  fs::path parent = TRY(validate_quick_start_parent(parent_path));
  std::string folder_name = TRY(safe_project_dir_name(display_name));
  fs::path project_dir = parent / folder_name;
  std::error_code ec;
  fs::path store_root = fs::canonical(runtime.store_root(), ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("canonicalize store root: " + ec.message()));
  // Refused both when the project would sit inside the store and when the store would sit inside
  // the project. Either way, workspace files and store data would overlap.
  if (base::path_is_within(project_dir, store_root) || base::path_is_within(store_root, project_dir))
    return std::unexpected(IpcErrorDto::forbidden());

  bool created_here = false;
  struct stat followed {};
  // stat follows links, and only a missing path takes the create branch. If mkdir then reports
  // EEXIST, something appeared at the path in the meantime and the answer is Conflict. Any other
  // stat failure falls through to the lstat checks.
  if (::stat(project_dir.c_str(), &followed) != 0 && errno == ENOENT) {
    if (::mkdir(project_dir.c_str(), 0755) != 0) {
      if (errno == EEXIST) return std::unexpected(IpcErrorDto::conflict());
      return std::unexpected(IpcErrorDto::internal("create quick-start folder: " + std::string(std::strerror(errno))));
    }
    created_here = true;
  } else {
    // lstat looks at the entry itself, so a symbolic link to a folder is Forbidden. An existing
    // folder with any entry is Conflict.
    struct stat own {};
    if (::lstat(project_dir.c_str(), &own) != 0) return std::unexpected(IpcErrorDto::not_found());
    if (!S_ISDIR(own.st_mode)) return std::unexpected(IpcErrorDto::forbidden());
    if (TRY(directory_has_any_entry(project_dir))) return std::unexpected(IpcErrorDto::conflict());
  }
  // A reused empty folder is not removed, so starter files already written into it stay after a
  // failure.
  auto undo = [&](IpcErrorDto error) -> std::expected<WorkspaceRecord, IpcErrorDto> {
    if (created_here) (void)base::remove_tree(project_dir);
    return std::unexpected(std::move(error));
  };

  if (auto written = materialize_quick_start_template(template_id, project_dir, display_name); !written)
    return undo(std::move(written).error());
  // The finished folder is registered as a copy-in source under the given id.
  auto record = create_workspace_with_source_mode(runtime, workspace_id, display_name, project_dir, WorkspaceSourceModeDto::CopyIn);
  if (!record) return undo(std::move(record).error());
  return record;
}

std::expected<WorkspaceStartFromListResp, IpcErrorDto> workspace_start_from_list() {
  WorkspaceStartFromListResp resp;
  resp.candidates = start_from_candidates();
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::expected<WorkspaceCreateResp, IpcErrorDto> workspace_create_quick_start(const webview::App* app, AppRuntime& runtime,
                                                                             const WorkspaceCreateQuickStartReq& req) {
  // Any failure of the create step is returned as it is, and answer_created_workspace builds the
  // reply only on success.
  WorkspaceRecord record = TRY(create_quick_start_workspace(runtime, req.workspace_id, req.display_name,
                                                            fs::path(req.parent_path), req.template_id));
  return answer_created_workspace(app, std::move(record));
}

}  // namespace vandrels::desktop::ipc
