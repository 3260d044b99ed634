/*
 * Performs one HTTPS GET with libcurl and streams the body into the caller's sink. https_get sets
 * up the handle. libcurl calls on_body for each chunk, and on_body counts the bytes against the
 * limit in a Transfer passed through CURLOPT_WRITEDATA before handing them on. The flags on_body
 * leaves in the Transfer decide which error the request reports.
 */
#include "self_update/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "vandrels/base/text.hpp"

namespace vandrels::desktop::self_update {

namespace {

// call_once runs the global init once per process, even across threads; a failure is remembered
// and not retried.
bool curl_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

struct Transfer {
  const BodySink* sink = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_refused = false;
};

// The limit is checked before counting, so received never exceeds max_bytes. Answering a count
// other than n makes libcurl abort the transfer, and the flags tell https_get why.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->received + n > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (!(*t->sink)(std::string_view(data, n))) {
    t->sink_refused = true;
    return 0;
  }
  return n;
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() > scheme.size() && base::equals_ignore_ascii_case(url.substr(0, scheme.size()), scheme);
}

std::expected<long, UpdateError> https_get(const std::string& url, const HttpOptions& options, std::uint64_t max_bytes,
                                           const BodySink& sink) {
  auto fail = [&](std::string_view why) { return std::unexpected(UpdateError{fmt::format("GET {}: {}", url, why)}); };
  if (!is_https_url(url)) return fail("only HTTPS addresses are allowed");
  if (!curl_ready()) return fail("libcurl could not be initialised");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("libcurl could not be initialised");
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer transfer{&sink, max_bytes};
  std::string ca = options.ca_file ? options.ca_file->string() : std::string();

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Both the first request and every redirect must stay on HTTPS.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  // Lets libcurl refuse at once when the server announces a larger body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  CURLcode rc = curl_easy_perform(h);
  // The flags are checked before rc because a limit or sink abort also shows as a write error.
  // FAILONERROR already turns 4xx and 5xx into errors, and the status check refuses anything else
  // outside 2xx.
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail(fmt::format("the answer is larger than {} bytes", max_bytes));
  if (transfer.sink_refused) return fail("the received data could not be stored");
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fail("refused a redirect to an address that is not HTTPS");
  if (rc != CURLE_OK) return fail(errbuf[0] ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return fail(fmt::format("the server answered status {}", status));
  return status;
}

}  // namespace vandrels::desktop::self_update
