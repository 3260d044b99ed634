#pragma once
// The one error of the update flow: a sentence that ends up on standard error or in the menu
// check's message, so it names what failed and with which address or version.

#include <string>

namespace vandrels::desktop::self_update {

struct UpdateError {
  std::string message;
  const std::string& text() const { return message; }
};

}  // namespace vandrels::desktop::self_update
