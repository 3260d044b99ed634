#pragma once
// HTTPS GET with libcurl: HTTPS only, redirects included; certificates checked against the
// system store or one CA file; a connection that does not open in time, or a transfer slower
// than the floor for too long, ends the request.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/error.hpp"

namespace vandrels::desktop::self_update {

struct HttpOptions {
  std::optional<std::filesystem::path> ca_file;  // replaces the system store when set
  std::chrono::milliseconds connect_timeout{30'000};
  long low_speed_limit = 1;  // bytes per second
  std::chrono::seconds low_speed_time{60};
  std::string user_agent;
  long max_redirects = 5;
};

// Receives the body in chunks; answering false ends the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

// Answers the final HTTP status (2xx only; 4xx and 5xx are errors). At most max_bytes of body
// reach the sink; a longer body is an error.
std::expected<long, UpdateError> https_get(const std::string& url, const HttpOptions& options, std::uint64_t max_bytes,
                                           const BodySink& sink);

bool is_https_url(std::string_view url);

}  // namespace vandrels::desktop::self_update
