// The update flow against a feed served over HTTPS on the loopback interface, with a CA made
// here, artefacts packed by tar and signed by the minisign tool.

#include "vandrels/desktop/self_update.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/update/update.hpp"
#include "self_update/client.hpp"
#include "self_update/minisign.hpp"
#include "vandrels/base/base64.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop::self_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::UpdateIntentDto;
using ipc::UpdateIntentOutcomeDto;

// Serves a folder over HTTPS, plus a few addresses that misbehave on purpose.
constexpr const char* kServer = R"PY(
import http.server, os, ssl, sys, time
root, cert, key = sys.argv[1:4]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        port = self.server.server_address[1]
        for prefix, scheme in (('/redirect-http/', 'http'), ('/redirect/', 'https')):
            if self.path.startswith(prefix):
                self.send_response(302)
                self.send_header('Location', '%s://127.0.0.1:%d/%s' % (scheme, port, self.path[len(prefix):]))
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
        if self.path == '/nothing':
            self.send_response(204)
            self.end_headers()
            return
        if self.path.startswith('/stall/'):
            with open(os.path.join(root, self.path[len('/stall/'):]), 'rb') as f:
                data = f.read()
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            # One byte, then silence: the transfer speed is averaged over the last seconds, so
            # every further byte would only put the timeout off.
            self.wfile.write(data[:1])
            self.wfile.flush()
            time.sleep(120)
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

using test_support::read_file;
using test_support::write_file;

// Runs a tool to its end; the error text when it failed.
std::string run(std::vector<std::string> argv) {
  // Returns an empty string on success, so callers compare the result with "". A tool that cannot
  // be launched yields the launcher's error message, and a non-zero exit yields the status
  // description plus the tool's captured standard error. Each tool gets the current environment
  // and at most 60 seconds.
  auto r = base::run_capture({.argv = std::move(argv), .env = base::Env::current().entries(), .timeout = 60s});
  if (!r) return r.error().message;
  if (!r->status.success()) return r->status.describe() + ": " + r->err;
  return {};
}

// The lines the flow writes, and the programs it hands over to, in order.
class Journal {
 public:
  // The log callback from settings() calls this from the update pool's threads. Appending under
  // the mutex and waking every waiter lets each wait_for_* call re-check its predicate against the
  // new line.
  void line(std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
    changed_.notify_all();
  }
  // Records the executable the flow hands over to instead of running it, wakes the waiters and
  // returns an empty optional on every call. expect_installed compares the recorded paths with the
  // installed executable.
  std::optional<std::string> restart(const fs::path& exe) {
    std::lock_guard lock(mutex_);
    restarts_.push_back(exe);
    changed_.notify_all();
    return std::nullopt;
  }
  // Returns a copy, so callers can compare or index it after the lock is released while the flow
  // keeps writing.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<fs::path> restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  // Waits until the flow has ended: restarted, or an install or check failed.
  bool wait_for_end(std::size_t lines_before = 0) {
    // Only lines from lines_before on are scanned for an install failure, so a retry can ignore
    // the failure line of its first attempt. For example, after a failed first attempt the journal
    // holds 3 lines, the retry passes 3, and the old failure at index 2 no longer ends the wait. A
    // recorded restart ends the wait whatever lines_before is.
    return wait([&] {
      for (std::size_t i = lines_before; i < lines_.size(); ++i)
        if (lines_[i].starts_with("self-update: install failed:")) return true;
      return !restarts_.empty();
    });
  }
  // Counts every line, check results included, so wait_for_lines(1) returns as soon as the startup
  // check has logged anything.
  bool wait_for_lines(std::size_t n) {
    return wait([&] { return lines_.size() >= n; });
  }
  // The match is exact and whole, trailing newline included.
  bool wait_for_line(const std::string& line) {
    return wait([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

 private:
  template <class Pred>
  bool wait(Pred pred) {
    // The predicate is evaluated under the same mutex the writers hold, and wait_for with a
    // predicate absorbs spurious wake-ups. After 60 seconds it returns the predicate's last value,
    // so false means the condition never held; callers assert on it.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, pred);
  }
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<fs::path> restarts_;
};

// What publish() alters after signing: nothing, the artefact (one byte appended), one bit inside
// the decoded signature blob, or the trusted comment text (a word inserted).
enum class Tamper { None, Artefact, SignatureBytes, TrustedComment };

struct Release {
  std::string version = "0.4.0";
  std::optional<std::string> trusted_comment{};  // "version:<version>" when unset
  // Signs with other.key, whose key id differs from main.pub, the key settings() configures.
  bool other_key = false;
  // Adds minisign's -l flag, which selects its legacy signature format.
  bool legacy = false;
  Tamper tamper = Tamper::None;
  // Inserted between the base URL and the case name in the artefact address, which selects one of
  // the server's special prefixes.
  std::string url_route{};  // "", "stall/", "redirect/", "redirect-http/"
  // When set, the manifest's artefact address is exactly this value and url_route is ignored.
  std::optional<std::string> url{};  // replaces the served address
  std::optional<std::string> notes{};
};

// Keys, certificates, the served folder and the HTTPS server are made once per suite and held in
// statics. Everything else (install folder, journal, application, runtime, pool) is per case and
// rebuilt by new_case.
class SelfUpdateTest : public ::testing::Test {
 protected:
  // The server starts only if key and certificate generation succeeded. Errors are stored rather
  // than asserted here, and SetUp asserts on them, so each test reports the reason.
  static void SetUpTestSuite() {
    suite_dir_ = std::make_unique<test_support::TempDir>("vandrels-self-update");
    suite_ = suite_dir_->path();
    setup_error_ = make_keys_and_certificates();
    if (setup_error_.empty()) setup_error_ = start_server();
  }

  // The server goes first, then the temporary folder it serves from.
  static void TearDownTestSuite() {
    server_.reset();
    suite_dir_.reset();
  }

  static std::string make_keys_and_certificates() {
    const std::string d = suite_.string() + "/";
    write_file(suite_ / "server.ext",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj", "/CN=vandrels test CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-CAcreateserial",
         "-out", d + "server.pem", "-days", "2", "-extfile", d + "server.ext"},
        {"minisign", "-G", "-W", "-p", d + "main.pub", "-s", d + "main.key"},
        {"minisign", "-G", "-W", "-p", d + "other.pub", "-s", d + "other.key"},
    };
    // Stops at the first failing step and prefixes the error with the tool and its first argument,
    // e.g. "openssl x509: ...".
    for (const auto& argv : steps)
      if (auto e = run(argv); !e.empty()) return argv[0] + " " + argv[1] + ": " + e;
    return {};
  }

  // The script gets the served root, certificate and key as its arguments. Standard output is
  // piped only to learn the port; standard error stays visible for server tracebacks.
  static std::string start_server() {
    fs::create_directories(suite_ / "www");
    auto p = base::Process::spawn({.argv = {"python3", "-c", kServer, (suite_ / "www").string(), (suite_ / "server.pem").string(),
                                            (suite_ / "server.key").string()},
                                   .env = base::Env::current().entries(),
                                   .out = base::Stdio::pipe,
                                   .err = base::Stdio::inherit,
                                   .own_process_group = true});
    if (!p) return "start the server: " + p.error().message;
    server_ = std::make_unique<base::Process>(std::move(*p));
    std::string first;
    char c = 0;
    // Reads one byte at a time until the first newline, and each byte may wait up to 30 seconds.
    // The server binds port 0 and prints the port the kernel chose; reading byte-wise takes
    // nothing past that line.
    while (first.find('\n') == std::string::npos) {
      pollfd pfd{server_->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&pfd, 1, 30'000) <= 0 || ::read(pfd.fd, &c, 1) != 1) return "the server did not say its port";
      first += c;
    }
    // std::stoi stops at the newline, so "43567\n" gives 43567.
    port_ = std::stoi(first);
    return {};
  }

  // Takes the last space-separated word of the .pub file's first line. InstallOutcomes builds the
  // expected wrong-key message from the ids of both keys.
  static std::string key_id_of(const std::string& name) {
    // "untrusted comment: minisign public key <HEX>"
    std::string comment = read_file(suite_ / (name + ".pub"));
    comment = comment.substr(0, comment.find('\n'));
    return comment.substr(comment.rfind(' ') + 1);
  }

  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    // Builds the first case; tests with a case table call new_case again for each row.
    new_case();
  }
  void TearDown() override { end_case(); }

  // Each case gets its own feed folder, installed folder, runtime, application and pool.
  void new_case() {
    // Tears down any previous case first, so a loop in a test can call this repeatedly.
    // case_count_ is static, so folder names stay unique across the whole suite: the third case of
    // the run gets "case3" under suite_.
    end_case();
    name_ = fmt::format("case{}", ++case_count_);
    dir_ = suite_ / name_;
    install_dir_ = dir_ / "opt" / "vandrels";
    // The installed 0.3.0 executable. only-in-0.3.0.txt exists in no release tree, so it shows
    // whether an install replaced the whole folder or merged into it.
    write_file(install_dir_ / "bin" / "vandrels_desktop", "#!/bin/sh\necho 0.3.0\n", 0755);
    write_file(install_dir_ / "only-in-0.3.0.txt", "old");
    journal_ = std::make_shared<Journal>();
    // The active-run probe below reports this flag; only the WhileIdle test sets it to true.
    active_ = false;
    app_ = webview::App::create();
    pool_ = std::make_unique<base::TaskPool>("updates", 2);
    // value() throws if the runtime cannot be initialised on the case's store folder.
    runtime_ = ipc::AppRuntime::initialize(dir_ / "store").value();
    // The probe captures this, which stays valid because end_case releases the runtime before the
    // fixture is destroyed.
    runtime_->set_active_run_probe([this]() -> std::expected<bool, ipc::IpcErrorDto> { return active_.load(); });
    app_->manage<ipc::AppRuntime>(runtime_);
  }

  void end_case() {
    // Shuts the pool down before the runtime and application are released, so that no update task
    // still runs against them.
    if (pool_) pool_->shutdown();
    // The start hook owns the application handle, which owns the runtime.
    if (runtime_) (void)runtime_->updater_start_hook().with([](std::function<void()>& hook) { hook = nullptr; });
    pool_.reset();
    runtime_.reset();
    app_.reset();
  }

  // Each case's files live under base_url() plus the case name.
  std::string base_url() const { return fmt::format("https://127.0.0.1:{}/", port_); }
  std::string feed_path(std::string_view route = "") const {
    return fmt::format("{}{}{}/stable/linux-{}/latest.json", base_url(), route, name_, machine_arch());
  }

  // Points the flow at this case's feed and install folder. low_speed_time of 1 second makes the
  // stalled body fail quickly. The callbacks hold journal_ by shared pointer, so they stay valid
  // however long the flow keeps them.
  Settings settings() {
    Settings s;
    s.endpoint = base_url() + name_ + "/stable/{{target}}-{{arch}}/latest.json";
    // The public key setting is the base64 of the whole .pub file, comment line included.
    s.public_key = base::base64_encode(read_file(suite_ / "main.pub"));
    s.installed_version = "0.3.0";
    s.install_dir = install_dir_;
    s.executable = "bin/vandrels_desktop";
    s.ca_file = suite_ / "ca.pem";
    s.connect_timeout = 5s;
    s.low_speed_time = 1s;
    s.log = [j = journal_](std::string_view line) { j->line(line); };
    s.restart = [j = journal_](const fs::path& exe) { return j->restart(exe); };
    return s;
  }

  std::string artefact_name(const Release& r) const { return "vandrels-" + r.version + ".tar.gz"; }
  // The route goes before the case name, matching the prefixes the server script strips before
  // serving the rest of the path.
  std::string artefact_url(const Release& r) const { return base_url() + r.url_route + name_ + "/" + artefact_name(r); }

  // Packs a release of the installed folder, signs it and writes the manifest that offers it.
  void publish(const Release& r) {
    // A tree per version inside the case folder; the executable prints its version, and notes.txt
    // lets expect_installed tell releases apart.
    fs::path tree = dir_ / ("release-" + r.version);
    write_file(tree / "bin" / "vandrels_desktop", "#!/bin/sh\necho " + r.version + "\n", 0755);
    write_file(tree / "share" / "notes.txt", "release " + r.version);
    // The artefact goes under the served root, so the server offers it at artefact_url(r).
    fs::path artefact = suite_ / "www" / name_ / artefact_name(r);
    fs::create_directories(artefact.parent_path());
    // "-C tree ." packs the tree's contents with relative paths.
    ASSERT_EQ(run({"tar", "-czf", artefact.string(), "-C", tree.string(), "."}), "");
    // The trusted comment defaults to "version:<version>". Cases override it to sign a different
    // version or none at all.
    std::vector<std::string> sign = {"minisign", "-S", "-s", (suite_ / (r.other_key ? "other.key" : "main.key")).string(),
                                     "-m", artefact.string(), "-x", artefact.string() + ".minisig", "-t",
                                     r.trusted_comment.value_or("version:" + r.version)};
    if (r.legacy) sign.push_back("-l");
    ASSERT_EQ(run(sign), "");
    std::string signature = read_file(artefact.string() + ".minisig");
    // Appending after signing makes the artefact differ from what was signed, while the signature
    // file stays intact.
    if (r.tamper == Tamper::Artefact) std::ofstream(artefact, std::ios::binary | std::ios::app) << "x";
    // The signature file has four lines: untrusted comment, signature blob, trusted comment and
    // global signature. One bit of the decoded blob is flipped, and the four lines are rebuilt
    // with the re-encoded blob.
    if (r.tamper == Tamper::SignatureBytes) {
      std::vector<std::string> lines;
      std::istringstream in(signature);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      auto bytes = base::base64_decode(lines[1]).value();
      bytes[20] ^= 0x01;
      lines[1] = base::base64_encode(bytes);
      signature = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n";
    }
    if (r.tamper == Tamper::TrustedComment) {
      // Inserts "edited " straight after the "trusted comment: " prefix, so the comment text
      // changes while the global signature over it does not.
      auto at = signature.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
      signature.insert(at, "edited ");
    }
    // The manifest carries the version, optional notes and one platform entry named linux-<arch>,
    // whose signature field is the base64 of the whole signature file. Every publish in a case
    // writes the same path, so the latest call replaces the offer.
    base::Json platform = base::Json::object();
    platform.push("url", r.url.value_or(artefact_url(r)));
    platform.push("signature", base::base64_encode(signature));
    base::Json platforms = base::Json::object();
    platforms.push("linux-" + machine_arch(), std::move(platform));
    base::Json manifest = base::Json::object();
    manifest.push("version", r.version);
    if (r.notes) manifest.push("notes", *r.notes);
    manifest.push("pub_date", "2025-01-01T00:00:00Z");
    manifest.push("platforms", std::move(platforms));
    write_file(suite_ / "www" / name_ / "stable" / ("linux-" + machine_arch()) / "latest.json", base::to_text(manifest));
  }

  // Hands the case's application, settings and pool to the startup check; tests then wait for its
  // first journal line.
  void start(Settings s) { spawn_startup_check(app_, std::move(s), *pool_); }

  // value() throws if the runtime cannot report its status.
  ipc::UpdateStatusResp status() { return runtime_->update_status().value(); }

  // A failed install reopens the flow just after its line is written.
  bool wait_for_reopened_flow() {
    // Polls every 5 ms for up to 30 seconds; true once the status no longer reports a started
    // flow.
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms))
      if (!status().flow_started) return true;
    return false;
  }

  // Everything in the installed folder's parent, so that nothing is left behind.
  std::vector<std::string> beside_install() const {
    std::vector<std::string> names;
    // The parent is dir_/opt, so any staging or backup folder left beside the install shows up as
    // an extra name.
    for (const auto& e : fs::directory_iterator(install_dir_.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }

  void expect_old_install_untouched() {
    EXPECT_EQ(read_file(install_dir_ / "bin" / "vandrels_desktop"), "#!/bin/sh\necho 0.3.0\n");
    EXPECT_TRUE(fs::exists(install_dir_ / "only-in-0.3.0.txt"));
    // Only the install folder itself may remain beside it.
    EXPECT_EQ(beside_install(), std::vector<std::string>{"vandrels"});
    EXPECT_TRUE(journal_->restarts().empty());
  }

  void expect_installed(const std::string& version) {
    EXPECT_EQ(read_file(install_dir_ / "bin" / "vandrels_desktop"), "#!/bin/sh\necho " + version + "\n");
    EXPECT_EQ(read_file(install_dir_ / "share" / "notes.txt"), "release " + version);
    EXPECT_FALSE(fs::exists(install_dir_ / "only-in-0.3.0.txt"));
    // The installed executable must keep its execute bit from the archive.
    EXPECT_EQ(::access((install_dir_ / "bin" / "vandrels_desktop").c_str(), X_OK), 0);
    EXPECT_EQ(beside_install(), std::vector<std::string>{"vandrels"});
    // Exactly one hand-over, to the new executable inside the install folder.
    EXPECT_EQ(journal_->restarts(), std::vector<fs::path>{install_dir_ / "bin" / "vandrels_desktop"});
  }

  // The journal of a run that found the version at startup and then installed it: the offer line,
  // the download line, then the given tail.
  static std::vector<std::string> install_lines(const std::string& version, std::vector<std::string> tail) {
    std::vector<std::string> lines = {fmt::format("self-update: {} available, surfaced to the in-app prompt\n", version),
                                      fmt::format("self-update: downloading {}\n", version)};
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
  }

  // Suite-wide state shared by every case; port_ stays 0 until the server has reported its port.
  static inline std::unique_ptr<test_support::TempDir> suite_dir_;
  static inline fs::path suite_;
  static inline std::string setup_error_;
  static inline std::unique_ptr<base::Process> server_;
  static inline int port_ = 0;
  static inline int case_count_ = 0;

  std::string name_;
  fs::path dir_;
  fs::path install_dir_;
  std::shared_ptr<Journal> journal_;
  // Atomic because the probe reads it from threads other than the test thread.
  std::atomic<bool> active_{false};
  webview::AppHandle app_;
  std::shared_ptr<ipc::AppRuntime> runtime_;
  std::unique_ptr<base::TaskPool> pool_;
};

// Logged once the download has finished, before verification, so signature failures follow it.
constexpr const char* kComplete = "self-update: download complete, installing\n";
constexpr const char* kRelaunch = "self-update: installed, relaunching\n";

// A feed of the same version, a lower one, or a pre-release of 0.3.0 (which ranks below 0.3.0 in
// semantic versioning) is reported as up to date, and a Now request then finds nothing to install
// without starting the flow.
TEST_F(SelfUpdateTest, FeedsThatOfferNothingNewerLeaveTheInstallAlone) {
  struct Case {
    const char* name;
    std::string version;
    std::string route;  // of the endpoint
  };
  const Case cases[] = {
      {"the same version", "0.3.0", ""},
      {"a signed downgrade", "0.2.0", ""},
      {"a pre-release of the installed version", "0.3.0-rc.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh case, so its feed offers only that row's version.
    new_case();
    publish(Release{.version = c.version});
    start(settings());
    ASSERT_TRUE(journal_->wait_for_lines(1));
    EXPECT_EQ(journal_->lines(), std::vector<std::string>{"self-update: up to date\n"});
    // Asking to update now must not use up the flow on an empty slot.
    auto r = runtime_->submit_update_intent(UpdateIntentDto::Now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, UpdateIntentOutcomeDto::NothingToInstall);
    EXPECT_FALSE(r->status.flow_started);
    EXPECT_EQ(r->status.available, std::nullopt);
    EXPECT_TRUE(r->status.live_updater_enabled);
    expect_old_install_untouched();
  }
}

// Each row changes one setting and expects the startup check to log a single "check failed" line
// and offer nothing. A feed is published first, so the rows fail for their own reason rather than
// a 404.
TEST_F(SelfUpdateTest, CheckFailures) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    std::function<std::string()> line;
  };
  const Case cases[] = {
      {"a feed redirected to http",
       [&](Settings& s) { s.endpoint = base_url() + "redirect-http/" + name_ + "/stable/{{target}}-{{arch}}/latest.json"; },
       [&] { return "GET " + feed_path("redirect-http/") + ": refused a redirect to an address that is not HTTPS"; }},
      {"a certificate from an unknown CA", [](Settings& s) { s.ca_file.reset(); },
       [&] { return "GET " + feed_path() + ": SSL certificate problem: unable to get local issuer certificate"; }},
      {"an http endpoint", [&](Settings& s) { s.endpoint = "http://127.0.0.1:1/latest.json"; },
       [] { return std::string("the update endpoint is not an HTTPS address: http://127.0.0.1:1/latest.json"); }},
      {"no public key", [](Settings& s) { s.public_key.clear(); },
       [] { return std::string("no update public key is set in this build"); }},
      {"a missing feed", [&](Settings& s) { s.endpoint = base_url() + "absent/latest.json"; },
       [&] { return "GET " + base_url() + "absent/latest.json: The requested URL returned error: 404"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    publish(Release{});
    Settings s = settings();
    c.change(s);
    start(std::move(s));
    ASSERT_TRUE(journal_->wait_for_lines(1));
    EXPECT_EQ(journal_->lines(), std::vector<std::string>{"self-update: check failed: " + c.line() + "\n"});
    EXPECT_EQ(status().available, std::nullopt);
  }

  // An HTTP artefact address in an otherwise valid manifest fails at check time, not at install.
  new_case();
  publish(Release{.url = "http://127.0.0.1:1/vandrels.tar.gz"});
  start(settings());
  ASSERT_TRUE(journal_->wait_for_lines(1));
  EXPECT_EQ(journal_->lines(), std::vector<std::string>{"self-update: check failed: the release manifest's artefact address is not "
                                                        "HTTPS: http://127.0.0.1:1/vandrels.tar.gz\n"});
}

// No accept call is ever made, so the client's TCP connection completes but its TLS handshake gets
// no answer. A connect timeout of 300 ms must end the check well within the 20-second bound.
TEST_F(SelfUpdateTest, AServerThatNeverAnswersTheHandshakeTimesOut) {
  // Accepted by the kernel's backlog, never by anyone: the TLS handshake waits forever.
  base::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in addr lets the kernel choose; getsockname below reads the chosen port back into addr.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Settings s = settings();
  s.endpoint = fmt::format("https://127.0.0.1:{}/latest.json", ntohs(addr.sin_port));
  s.connect_timeout = 300ms;
  auto began = std::chrono::steady_clock::now();
  start(std::move(s));
  ASSERT_TRUE(journal_->wait_for_lines(1));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  std::string prefix = fmt::format("self-update: check failed: GET https://127.0.0.1:{}/latest.json: ", ntohs(addr.sin_port));
  EXPECT_EQ(journal_->lines(), std::vector<std::string>{prefix + "SSL connection timeout\n"});
}

// Each row publishes a release, lets the startup check offer 0.4.0, asks to install now and waits
// until the flow restarts or logs a failure. Signature and version problems fail after the
// download-complete line. The stalled body and the HTTP redirect fail during the download, so
// their tail has no such line.
TEST_F(SelfUpdateTest, InstallOutcomes) {
  struct Case {
    const char* name;
    Release release;
    std::function<std::vector<std::string>(const Release&)> tail;  // after the downloading line
    bool installs;
  };
  auto failed = [](std::string why) { return "self-update: install failed: " + why + "\n"; };
  const Case cases[] = {
      {"installed", Release{}, [](const Release&) { return std::vector<std::string>{kComplete, kRelaunch}; }, true},
      {"installed from a legacy signature", Release{.legacy = true},
       [](const Release&) { return std::vector<std::string>{kComplete, kRelaunch}; }, true},
      {"installed through an HTTPS redirect", Release{.url_route = "redirect/"},
       [](const Release&) { return std::vector<std::string>{kComplete, kRelaunch}; }, true},
      {"a bad signature", Release{.tamper = Tamper::SignatureBytes},
       [&](const Release&) {
         return std::vector<std::string>{kComplete, failed("signature verification failed: the artefact does not match its signature")};
       },
       false},
      {"a tampered artefact", Release{.tamper = Tamper::Artefact},
       [&](const Release&) {
         return std::vector<std::string>{kComplete, failed("signature verification failed: the artefact does not match its signature")};
       },
       false},
      {"an edited trusted comment", Release{.tamper = Tamper::TrustedComment},
       [&](const Release&) {
         return std::vector<std::string>{
             kComplete, failed("signature verification failed: the trusted comment does not match its signature")};
       },
       false},
      {"a wrong key id", Release{.other_key = true},
       [&](const Release&) {
         return std::vector<std::string>{
             kComplete, failed(fmt::format("signature verification failed: signed with key {}, not the update key {}",
                                           key_id_of("other"), key_id_of("main")))};
       },
       false},
      {"an older artefact offered as newer", Release{.trusted_comment = "version:0.2.0"},
       [&](const Release&) {
         // The trusted comment signs 0.2.0 while the manifest offers 0.4.0.
         return std::vector<std::string>{kComplete, failed("the signed version 0.2.0 is not the offered version 0.4.0")};
       },
       false},
      {"no signed version", Release{.trusted_comment = "timestamp:1700000000\tfile:vandrels.tar.gz"},
       [&](const Release&) {
         // A validly signed trusted comment that has no version field.
         return std::vector<std::string>{kComplete, failed("signature verification failed: the trusted comment names no version")};
       },
       false},
      {"a stalled body", Release{.url_route = "stall/"},
       [&](const Release& r) {
         return std::vector<std::string>{
             failed("GET " + artefact_url(r) + ": Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds")};
       },
       false},
      {"an artefact redirected to http", Release{.url_route = "redirect-http/"},
       [&](const Release& r) {
         return std::vector<std::string>{failed("GET " + artefact_url(r) + ": refused a redirect to an address that is not HTTPS")};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    publish(c.release);
    start(settings());
    ASSERT_TRUE(journal_->wait_for_lines(1));
    auto r = runtime_->submit_update_intent(UpdateIntentDto::Now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, UpdateIntentOutcomeDto::StartedOffline);
    EXPECT_TRUE(r->status.flow_started);
    // Returns on a restart or an install-failure line, whichever the row produces.
    ASSERT_TRUE(journal_->wait_for_end());
    EXPECT_EQ(journal_->lines(), install_lines("0.4.0", c.tail(c.release)));
    if (c.installs) {
      expect_installed("0.4.0");
    } else {
      expect_old_install_untouched();
      // The failure did not use up the flow, and the update is still on offer.
      EXPECT_TRUE(wait_for_reopened_flow());
      auto after = status();
      ASSERT_TRUE(after.available);
      EXPECT_EQ(after.available->version, "0.4.0");
    }
  }
}

// The artefact is moved away so the first attempt gets a 404, then moved back for a retry in the
// same process. The retry logs no new offer line because no new check runs; only lines after the
// first attempt are compared.
TEST_F(SelfUpdateTest, AFailedInstallCanBeRetriedInTheSameProcess) {
  Release release;
  publish(release);
  fs::path artefact = suite_ / "www" / name_ / artefact_name(release);
  fs::rename(artefact, artefact.string() + ".away");
  start(settings());
  ASSERT_TRUE(journal_->wait_for_lines(1));
  // The Now request is the first in the case, so it starts the flow.
  ASSERT_EQ(runtime_->submit_update_intent(UpdateIntentDto::Now)->outcome, UpdateIntentOutcomeDto::StartedOffline);
  ASSERT_TRUE(journal_->wait_for_end());
  EXPECT_EQ(journal_->lines(),
            install_lines("0.4.0", {"self-update: install failed: GET " + artefact_url(release) +
                                    ": The requested URL returned error: 404\n"}));
  expect_old_install_untouched();
  ASSERT_TRUE(wait_for_reopened_flow());

  fs::rename(artefact.string() + ".away", artefact);
  std::size_t before = journal_->lines().size();
  auto retry = runtime_->submit_update_intent(UpdateIntentDto::Now);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->outcome, UpdateIntentOutcomeDto::StartedOffline);
  // Waiting from before skips the first attempt's failure line, which would otherwise end the wait
  // at once.
  ASSERT_TRUE(journal_->wait_for_end(before));
  auto lines = journal_->lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::vector<std::string>{"self-update: downloading 0.4.0\n", kComplete, kRelaunch}));
  expect_installed("0.4.0");
}

// A Now request made when nothing is on offer leaves the flow unused, so an update found by a
// later check() can still be installed. check() itself logs nothing, which is why the journal goes
// from "up to date" straight to downloading.
TEST_F(SelfUpdateTest, AnUpdateFoundAfterAnEarlyRequestIsStillInstalled) {
  publish(Release{.version = "0.3.0"});
  start(settings());
  ASSERT_TRUE(journal_->wait_for_lines(1));
  ASSERT_EQ(runtime_->submit_update_intent(UpdateIntentDto::Now)->outcome, UpdateIntentOutcomeDto::NothingToInstall);

  publish(Release{.version = "0.4.0", .notes = "  First change \r\n\r\n second change\r\n"});
  CheckOutcome found = check(app_);
  ASSERT_EQ(found.kind, CheckOutcome::Kind::Found) << found.error;
  EXPECT_EQ(found.version, "0.4.0");
  auto offered = status().available;
  ASSERT_TRUE(offered);
  // The offer is built from the raw notes, carriage returns and surrounding spaces included.
  EXPECT_EQ(*offered, available_update("vandrels", "0.4.0", std::string("  First change \r\n\r\n second change\r\n"), "0.3.0"));
  // The changes list trims each line and drops blank ones: "  First change \r\n\r\n second
  // change\r\n" gives two entries.
  EXPECT_EQ(offered->changes, (std::vector<std::string>{"First change", "second change"}));
  EXPECT_EQ(offered->summary,
            "vandrels 0.4.0 is available (installed: 0.3.0). Downloaded from the configured update endpoint and signature-verified "
            "before install.");

  ASSERT_EQ(runtime_->submit_update_intent(UpdateIntentDto::Now)->outcome, UpdateIntentOutcomeDto::StartedOffline);
  ASSERT_TRUE(journal_->wait_for_end());
  EXPECT_EQ(journal_->lines(),
            (std::vector<std::string>{"self-update: up to date\n", "self-update: downloading 0.4.0\n", kComplete, kRelaunch}));
  expect_installed("0.4.0");
}

// The startup check offers 0.4.0; a later check() after 0.5.0 is published replaces the offer, and
// the install downloads 0.5.0 while the journal keeps the startup line for 0.4.0.
TEST_F(SelfUpdateTest, TheOfferAndTheInstallFollowTheLatestCheck) {
  publish(Release{.version = "0.4.0"});
  start(settings());
  ASSERT_TRUE(journal_->wait_for_lines(1));
  publish(Release{.version = "0.5.0"});
  ASSERT_EQ(check(app_).version, "0.5.0");
  EXPECT_EQ(status().available->version, "0.5.0");
  ASSERT_EQ(runtime_->submit_update_intent(UpdateIntentDto::Now)->outcome, UpdateIntentOutcomeDto::StartedOffline);
  ASSERT_TRUE(journal_->wait_for_end());
  EXPECT_EQ(journal_->lines(), (std::vector<std::string>{"self-update: 0.4.0 available, surfaced to the in-app prompt\n",
                                                         "self-update: downloading 0.5.0\n", kComplete, kRelaunch}));
  expect_installed("0.5.0");
}

// Fifty threads spin on go so that their requests overlap. Each must get StartedOffline with the
// flow started, yet the journal must show a single download and install.
TEST_F(SelfUpdateTest, FiftyParallelRequestsInstallOnce) {
  publish(Release{});
  start(settings());
  ASSERT_TRUE(journal_->wait_for_lines(1));
  std::atomic<bool> go{false};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      auto r = runtime_->submit_update_intent(UpdateIntentDto::Now);
      if (r && r->outcome == UpdateIntentOutcomeDto::StartedOffline && r->status.flow_started) ++started;
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 50);
  ASSERT_TRUE(journal_->wait_for_end());
  // Waiting for the pool makes any second install's lines appear before the comparison below.
  pool_->shutdown();  // every task the flow started has ended
  EXPECT_EQ(journal_->lines(), install_lines("0.4.0", {kComplete, kRelaunch}));
  expect_installed("0.4.0");
}

// With an active run, a WhileIdle request stays pending and starts nothing. Once the probe reports
// no active run, reading the status alone is enough to clear the pending intent and start the
// flow.
TEST_F(SelfUpdateTest, WhileIdleWaitsForTheActiveRunAndInstallsOnceIdle) {
  publish(Release{});
  start(settings());
  ASSERT_TRUE(journal_->wait_for_lines(1));
  active_ = true;
  auto r = runtime_->submit_update_intent(UpdateIntentDto::WhileIdle);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome, UpdateIntentOutcomeDto::PendingIdle);
  auto busy = status();
  EXPECT_EQ(busy.pending_intent, UpdateIntentDto::WhileIdle);
  EXPECT_FALSE(busy.flow_started);
  EXPECT_EQ(journal_->lines().size(), 1u);

  active_ = false;
  auto idle = status();
  EXPECT_EQ(idle.pending_intent, std::nullopt);
  EXPECT_TRUE(idle.flow_started);
  ASSERT_TRUE(journal_->wait_for_end());
  EXPECT_EQ(journal_->lines(), install_lines("0.4.0", {kComplete, kRelaunch}));
  expect_installed("0.4.0");
}

TEST_F(SelfUpdateTest, TheMenuCheckSendsItsResult) {
  std::vector<std::string> events;
  std::mutex m;
  // Events may arrive on other threads, so the list is guarded by m.
  app_->add_target([&](std::string_view event, const base::Json& payload) {
    std::lock_guard lock(m);
    events.push_back(std::string(event) + " " + base::to_text(payload));
  });
  start(settings());  // a feed that does not exist yet
  ASSERT_TRUE(journal_->wait_for_lines(1));
  // The feed is still missing, so this check reports the 404 as an error event.
  check_for_updates_interactive(app_);
  publish(Release{.version = "0.3.0"});
  check_for_updates_interactive(app_);
  publish(Release{.version = "0.4.0"});
  check_for_updates_interactive(app_);
  // Held to the end, so no late event changes the list while it is compared.
  std::lock_guard lock(m);
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(updater:check-result {"status":"error","message":"Update check failed: GET )" + feed_path() +
                            R"(: The requested URL returned error: 404","version":null})",
                        R"(updater:check-result {"status":"upToDate","message":"You're running the latest version of vandrels.","version":null})",
                        R"(updater:check-result {"status":"available","message":"vandrels 0.4.0 is ready to install.","version":"0.4.0"})",
                    }));
  // The menu path writes nothing to standard error.
  EXPECT_EQ(journal_->lines().size(), 1u);
  EXPECT_EQ(status().available->version, "0.4.0");
}

// With a 50 ms interval, two journal lines prove the loop checked again; the release published
// after that is found by a later round.
TEST_F(SelfUpdateTest, TheStartupLoopChecksAgainAfterTheInterval) {
  publish(Release{.version = "0.3.0"});
  Settings s = settings();
  s.check_interval = 50ms;
  start(std::move(s));
  ASSERT_TRUE(journal_->wait_for_lines(2));
  publish(Release{.version = "0.4.0"});
  // The loop goes on checking and finds the release published after it started.
  ASSERT_TRUE(journal_->wait_for_line("self-update: 0.4.0 available, surfaced to the in-app prompt\n"));
  auto lines = journal_->lines();
  EXPECT_EQ(lines[0], "self-update: up to date\n");
  EXPECT_EQ(lines[1], "self-update: up to date\n");
  EXPECT_EQ(status().available->version, "0.4.0");
}

TEST_F(SelfUpdateTest, TheDefaultLogIsStandardError) {
  // Flushes first so that earlier buffered output is not written into the capture file.
  fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  fs::path capture = dir_ / "stderr.txt";
  int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  install(webview::App::create());  // an application without an updater holds no update
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(read_file(capture), "self-update: flow started with no pending update\n");
}

}  // namespace
}  // namespace vandrels::desktop::self_update
