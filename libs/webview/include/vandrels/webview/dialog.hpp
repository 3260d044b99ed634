#pragma once
// The options the page sends with "plugin:dialog|open".

#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"

namespace vandrels::webview {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
constexpr auto describe(base::Tag<DialogFilter>) {
  namespace b = vandrels::base;
  return b::record<DialogFilter>("DialogFilter", b::field("name", &DialogFilter::name, b::kDefault),
                                 b::field("extensions", &DialogFilter::extensions, b::kDefault));
}

struct DialogOpenOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};
constexpr auto describe(base::Tag<DialogOpenOptions>) {
  namespace b = vandrels::base;
  using T = DialogOpenOptions;
  return b::record<T>("DialogOpenOptions", b::field("directory", &T::directory, b::kDefault),
                      b::field("multiple", &T::multiple, b::kDefault), b::field("title", &T::title, b::kDefault),
                      b::field("default_path", &T::default_path, b::kDefault), b::field("filters", &T::filters, b::kDefault));
}

// A filter extension must be a plain name ("pdf", "tar.gz"): no path separators or wildcards,
// so that it cannot widen the pattern it becomes.
bool is_plain_extension(std::string_view extension);

}  // namespace vandrels::webview
