/*
 * Builds an IoError message as "context: strerror text" and keeps the error number with it.
 */
#include "vandrels/base/result.hpp"

#include <cstring>

namespace vandrels::base {

IoError IoError::from_errno(std::string context, int err) {
  std::string message = std::move(context);
  message += ": ";
  message += std::strerror(err);
  return IoError{std::move(message), err};
}

}  // namespace vandrels::base
