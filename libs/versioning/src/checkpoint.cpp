/*
 * Creates checkpoints: hashes and snapshots a source folder, writes its manifest under
 * "checkpoints/<id>" and appends one JSON line to the operation log; it also reads manifests and
 * the log back. The log is both history and the source of device sequences: next_device_sequence
 * scans every line for the highest sequence of one device and answers one more. create_checkpoint
 * demands exactly that number twice, once before the costly tree work and once under the store
 * lock. Manifests and log entries pass through flat stored forms for JSON, and appends tolerate a
 * torn last line left by an interrupted write.
 */
#include "vandrels/versioning/checkpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <limits>

#include "checkpoint_tree.hpp"
#include "fsutil.hpp"
#include "store_lock.hpp"
#include "stored.hpp"
#include "tree_scan.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;
using detail::printable;
using detail::StoredCheckpointManifest;
using detail::StoredOplogEntry;

namespace {

// The operation kinds a log entry may carry; is_oplog_kind and op_kind_from_name search this list,
// so an OpKind left out can be neither recorded nor resolved by name.
constexpr std::array<OpKind, 11> kOplogKinds = {
    OpKind::Import,        OpKind::AgentRun,      OpKind::VandrelRun, OpKind::ApplyPacket,
    OpKind::PartialApplyPacket, OpKind::Restore,  OpKind::Writeback,  OpKind::ManualEdit,
    OpKind::GridColumnRun, OpKind::GridCellConfirm, OpKind::PackageInstall,
};

VersioningError invalid(std::string message) { return VersioningError::invalid_layout(std::move(message)); }

// The message is the step and the printable path, e.g. "open <path>", with err as the error code.
VersioningError io_error(std::string_view step, const fs::path& path, int err) {
  return VersioningError::io(base::IoError::from_errno(fmt::format("{} {}", step, printable(path.native())), err));
}

// Checkpoint ids are held to the file-tree-ref rule of one plain path segment because the id
// becomes a folder name under "checkpoints".
VResult<void> check_checkpoint_id(const CheckpointId& id) {
  if (!validate_file_tree_ref(id.value)) return std::unexpected(invalid(fmt::format("invalid checkpoint id: {}", printable(id.value))));
  return {};
}

// ---- operation log -----------------------------------------------------------------------

// What an unterminated last line of the log is: nothing, a complete JSON text (read or kept
// like any line), or the torn tail of an append that was cut short (left out, and cut off
// before the next append so it cannot glue onto the new line).
enum class TailKind { Blank, Json, Torn };

// Only whole-text JSON parsing is checked here; whether the text is a valid log entry is decided
// later by OplogScan.
TailKind classify_tail(std::string_view line) {
  if (base::is_blank(line)) return TailKind::Blank;
  if (!base::is_valid_utf8(line) || !base::parse_json(line, base::DuplicateKeys::Keep)) return TailKind::Torn;
  return TailKind::Json;
}

// Fed one log line at a time by next_device_sequence, it keeps the highest device_sequence seen
// for one device and counts lines for messages. It holds references to path and device, so it must
// not outlive them.
class OplogScan {
 public:
  OplogScan(const fs::path& path, const DeviceId& device) : path_(path), device_(device) {}

  // Blank lines and an unterminated torn tail are skipped silently; any other line that is not
  // valid UTF-8, not JSON or not an oplog entry fails the whole scan. Lines of other devices only
  // count toward line numbers.
  VResult<void> line(std::string_view text, bool terminated) {
    ++line_number_;
    if (base::is_blank(text)) return {};
    if (!terminated && classify_tail(text) == TailKind::Torn) return {};
    if (!base::is_valid_utf8(text))
      return std::unexpected(VersioningError::io(
          fmt::format("read {}: line {} is not valid UTF-8", printable(path_.native()), line_number_), EILSEQ));
    auto tree = base::parse_json(text, base::DuplicateKeys::Keep);
    if (!tree) return std::unexpected(VersioningError::json(std::move(tree).error().message));
    auto entry = base::from_json<StoredOplogEntry>(*tree, base::ReadOptions{base::KeyOrder::Document});
    if (!entry) return std::unexpected(VersioningError::json(std::move(entry).error().message));
    // The maximum is kept, not the last value: lines with sequences 3, 7 and 5 for this device
    // give highest 7 and next 8.
    if (entry->originating_device == device_.value && (!highest_ || entry->device_sequence > *highest_))
      highest_ = entry->device_sequence;
    return {};
  }

  VResult<void> overlong_line() {
    ++line_number_;
    return std::unexpected(VersioningError::json(fmt::format("{} line {} is longer than {} bytes",
                                                             printable(path_.native()), line_number_,
                                                             detail::kMaxOplogLineBytes)));
  }

  // With no entry for the device the first sequence is 1; at the largest uint64 value the device
  // is refused rather than wrapped to 0.
  VResult<std::uint64_t> next() const {
    if (!highest_) return 1;
    if (*highest_ == std::numeric_limits<std::uint64_t>::max())
      return std::unexpected(invalid(fmt::format("device sequence exhausted for {}", printable(device_.value))));
    return *highest_ + 1;
  }

 private:
  const fs::path& path_;
  const DeviceId& device_;
  std::size_t line_number_ = 0;
  std::optional<std::uint64_t> highest_;
};

// The offset just after the last line feed before `size`, or 0 when there is none.
VResult<off_t> start_of_last_line(int fd, off_t size, const fs::path& path) {
  // Scans backwards in 64 KiB windows, each read in full. Example: size 100 with a line feed at
  // offset 40 answers 41; a file with no line feed answers 0.
  char buffer[1 << 16];
  off_t end = size;
  while (end > 0) {
    off_t begin = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
    auto want = static_cast<std::size_t>(end - begin);
    ssize_t n = ::pread(fd, buffer, want, begin);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error("read", path, errno));
    }
    if (static_cast<std::size_t>(n) != want) return std::unexpected(io_error("read", path, EIO));
    for (off_t i = end - begin; i > 0; --i)
      if (buffer[i - 1] == '\n') return begin + i;
    end = begin;
  }
  return off_t{0};
}

// One write per line, so a concurrent reader or a crash sees whole lines or a torn last one.
VResult<void> append_oplog_line(const fs::path& path, std::string_view line) {
  // Whether the log existed is noted before O_CREAT, so a newly created log also gets its folder
  // synced and its name made durable.
  struct stat st {};
  bool existed = ::lstat(path.c_str(), &st) == 0;
  // O_NOFOLLOW makes the open fail on a symbolic link, and the S_ISREG check below refuses FIFOs
  // and other non-files.
  int raw = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (raw < 0) return std::unexpected(io_error("open", path, errno));
  base::Fd fd(raw);
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_error("open", path, EINVAL));
  std::string bytes;
  // A log not ending in a line feed has an unterminated last line. It is read when it fits the
  // line limit and classified: a torn tail, or any tail over the limit, is truncated away; a blank
  // or whole JSON tail is kept and closed with a line feed ahead of the new line.
  if (st.st_size > 0) {
    char last = 0;
    if (::pread(fd.get(), &last, 1, st.st_size - 1) != 1) return std::unexpected(io_error("read", path, errno ? errno : EIO));
    if (last != '\n') {
      off_t start = TRY(start_of_last_line(fd.get(), st.st_size, path));
      auto tail_size = static_cast<std::size_t>(st.st_size - start);
      TailKind kind = TailKind::Torn;
      if (tail_size <= detail::kMaxOplogLineBytes) {
        std::string tail(tail_size, '\0');
        if (::pread(fd.get(), tail.data(), tail_size, start) != static_cast<ssize_t>(tail_size))
          return std::unexpected(io_error("read", path, errno ? errno : EIO));
        kind = classify_tail(tail);
      }
      if (kind == TailKind::Torn) {
        if (::ftruncate(fd.get(), start) != 0) return std::unexpected(io_error("truncate", path, errno));
      } else {
        bytes.push_back('\n');
      }
    }
  }
  // Separator and new line go out in one write_all call followed by fsync, so the line is durable
  // when this returns.
  bytes.append(line);
  // A nonzero code from base::fault::inject fails the append as a write error before any byte is
  // written.
  if (int err = base::fault::inject(base::fault::Op::write)) return std::unexpected(io_error("write", path, err));
  TRYV(detail::write_all(fd.get(), bytes, printable(path.native())));
  if (::fsync(fd.get()) != 0) return std::unexpected(io_error("fsync", path, errno));
  if (!existed) TRYV(detail::sync_dir(path.parent_path()));
  return {};
}

// ---- conversions -------------------------------------------------------------------------

StoredCheckpointManifest to_stored(const CheckpointManifest& m) {
  StoredCheckpointManifest s;
  s.id = m.id.value;
  s.originating_device = m.originating_device.value;
  s.device_sequence = m.device_sequence;
  s.file_tree_ref = m.file_tree_ref;
  s.structured_state_ref = m.structured_state_ref;
  s.agent_memory_ref = m.agent_memory_ref;
  s.thread_context_ref = m.thread_context_ref;
  s.db_event_position = m.db_event_position;
  s.schema_version = m.schema_version;
  for (const auto& ref : m.audit_refs) s.audit_refs.push_back(ref.value);
  return s;
}

// Takes the stored form by value and moves its strings; nothing is validated here, completeness
// being validate_composite_manifest's check.
CheckpointManifest from_stored(StoredCheckpointManifest s) {
  CheckpointManifest m;
  m.id = CheckpointId(std::move(s.id));
  m.originating_device = DeviceId(std::move(s.originating_device));
  m.device_sequence = s.device_sequence;
  m.file_tree_ref = std::move(s.file_tree_ref);
  m.structured_state_ref = std::move(s.structured_state_ref);
  m.agent_memory_ref = std::move(s.agent_memory_ref);
  m.thread_context_ref = std::move(s.thread_context_ref);
  m.db_event_position = s.db_event_position;
  m.schema_version = s.schema_version;
  for (auto& ref : s.audit_refs) m.audit_refs.emplace_back(std::move(ref));
  return m;
}

// The kind is stored by its name; parent and pre stay unset when the entry has none.
StoredOplogEntry to_stored(const OplogEntry& e) {
  StoredOplogEntry s;
  s.id = e.id.value;
  if (e.parent) s.parent = e.parent->value;
  s.workspace = e.workspace.value;
  s.originating_device = e.originating_device.value;
  s.device_sequence = e.device_sequence;
  s.kind = std::string(contracts::op_kind_name(e.kind));
  s.at_unix_millis = e.at_unix_millis;
  if (e.pre) s.pre = e.pre->value;
  s.post = e.post.value;
  s.audit_ref = e.audit_ref.value;
  return s;
}

// Everything in the input becomes text in a record; refusing bad bytes up front keeps the
// store from writing a snapshot for a checkpoint that could never be recorded.
VResult<void> check_input_texts(const CheckpointInput& in) {
  auto check = [](std::string_view text, std::string_view field) -> VResult<void> {
    if (!base::is_valid_utf8(text))
      return std::unexpected(invalid(fmt::format("checkpoint input {} is not valid UTF-8", field)));
    return {};
  };
  TRYV(check(in.checkpoint_id.value, "checkpoint_id"));
  TRYV(check(in.oplog_id.value, "oplog_id"));
  TRYV(check(in.workspace_id.value, "workspace_id"));
  TRYV(check(in.originating_device.value, "originating_device"));
  TRYV(check(in.audit_ref.value, "audit_ref"));
  TRYV(check(in.structured_state_ref, "structured_state_ref"));
  TRYV(check(in.agent_memory_ref, "agent_memory_ref"));
  TRYV(check(in.thread_context_ref, "thread_context_ref"));
  for (const auto& ref : in.audit_refs) TRYV(check(ref.value, "audit_refs"));
  if (in.parent) TRYV(check(in.parent->value, "parent"));
  if (in.pre) TRYV(check(in.pre->value, "pre"));
  return {};
}

// The given number must equal the next one exactly: when a device's highest logged sequence is 4,
// only 5 is accepted and both 4 and 6 are refused.
VResult<void> check_sequence(const fs::path& oplog, const DeviceId& device, std::uint64_t given) {
  std::uint64_t expected = TRY(next_device_sequence(oplog, device));
  if (given != expected)
    return std::unexpected(invalid(fmt::format("device sequence must increase for {}: expected {}, found {}",
                                               printable(device.value), expected, given)));
  return {};
}

}  // namespace

// ---- free functions ----------------------------------------------------------------------

bool is_oplog_kind(OpKind kind) {
  for (OpKind k : kOplogKinds)
    if (k == kind) return true;
  return false;
}

// Only kinds listed in kOplogKinds resolve; any other name is unknown.
VResult<OpKind> op_kind_from_name(std::string_view name) {
  for (OpKind kind : kOplogKinds)
    if (contracts::op_kind_name(kind) == name) return kind;
  return std::unexpected(invalid(fmt::format("unknown oplog operation kind: {}", printable(name))));
}

// A blank device is refused before the log is touched, and a missing log means sequence 1. The log
// is read in 64 KiB chunks and split at line feeds, and a line ending in CR LF loses its CR before
// it is scanned.
VResult<std::uint64_t> next_device_sequence(const fs::path& oplog_path, const DeviceId& device) {
  if (base::is_blank(device.value)) return std::unexpected(invalid("checkpoint missing originating device"));
  int raw = ::open(oplog_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return 1;
    return std::unexpected(io_error("open", oplog_path, errno));
  }
  base::Fd fd(raw);
  OplogScan scan(oplog_path, device);
  std::vector<char> buffer(1 << 16);
  std::string pending;
  bool overlong = false;
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error("read", oplog_path, errno));
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto lf = chunk.find('\n');
      std::string_view piece = chunk.substr(0, lf);
      // pending carries a line split across chunks. Once it would pass kMaxOplogLineBytes + 1
      // bytes it is cleared and the rest of that line is discarded, which keeps memory bounded;
      // the line is reported as overlong when its line feed arrives.
      if (!overlong && pending.size() + piece.size() > detail::kMaxOplogLineBytes + 1) {
        overlong = true;
        pending.clear();
      }
      if (!overlong) pending.append(piece);
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      if (overlong) {
        TRYV(scan.overlong_line());
      } else {
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        TRYV(scan.line(pending, true));
      }
      pending.clear();
      overlong = false;
    }
  }
  // An overlong unterminated tail can only be a torn append (ours are far shorter).
  if (!overlong && !pending.empty()) TRYV(scan.line(pending, false));
  return scan.next();
}

// Refused in this order: a blank device, a zero device sequence, any blank composite ref, a zero
// schema version, no audit refs. Each message names the checkpoint and what is missing.
VResult<void> validate_composite_manifest(const CheckpointManifest& m) {
  const std::string id = printable(m.id.value);
  if (base::is_blank(m.originating_device.value))
    return std::unexpected(invalid(fmt::format("checkpoint {} missing originating device", id)));
  if (m.device_sequence == 0) return std::unexpected(invalid(fmt::format("checkpoint {} missing device sequence", id)));
  const std::pair<const std::string*, std::string_view> refs[] = {
      {&m.file_tree_ref, "file tree"},
      {&m.structured_state_ref, "structured state"},
      {&m.agent_memory_ref, "agent memory"},
      {&m.thread_context_ref, "thread context"},
  };
  for (const auto& [value, name] : refs)
    if (base::is_blank(*value)) return std::unexpected(invalid(fmt::format("checkpoint {} missing composite {} ref", id, name)));
  if (m.schema_version == 0)
    return std::unexpected(invalid(fmt::format("checkpoint {} missing composite schema version", id)));
  if (m.audit_refs.empty()) return std::unexpected(invalid(fmt::format("checkpoint {} missing composite audit refs", id)));
  return {};
}

// ---- store operations ----------------------------------------------------------------------

VResult<std::uint64_t> VersioningStore::next_device_sequence(const DeviceId& device) const {
  // Reads the store's "oplog.jsonl"; before the first checkpoint has made it, every device answers
  // 1.
  return versioning::next_device_sequence(layout().oplog, device);
}

// The id is checked first, so it cannot name a path outside the checkpoints folder; a missing file
// fails as Io, a bad record as Json.
VResult<CheckpointManifest> VersioningStore::read_checkpoint_manifest(const CheckpointId& id) const {
  TRYV(check_checkpoint_id(id));
  const fs::path path = layout().checkpoints / id.value / "manifest.json";
  auto text = base::read_file(path, detail::kMaxRecordBytes);
  if (!text) return std::unexpected(VersioningError::io(std::move(text).error()));
  auto stored = base::from_stored_text<StoredCheckpointManifest>(*text);
  if (!stored) return std::unexpected(VersioningError::json(std::move(stored).error().message));
  return from_stored(std::move(*stored));
}

// Steps run in cost order: input checks, a first sequence check, the tree hash and snapshot, then
// under the store lock the sequence check again, the manifest and the log line. A refusal before
// the lock can leave a snapshot but no records; the manifest is written before the log line.
// Answers the manifest and the log entry just recorded.
VResult<CheckpointRecord> VersioningStore::create_checkpoint(CheckpointInput input) const {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is accepted as the source.
  if (::stat(input.source_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(
        invalid(fmt::format("source tree does not exist: {}", printable(input.source_root.native()))));
  TRYV(check_checkpoint_id(input.checkpoint_id));
  TRYV(check_input_texts(input));
  if (!is_oplog_kind(input.kind))
    return std::unexpected(invalid(fmt::format("unknown oplog operation kind: {}", contracts::op_kind_name(input.kind))));

  const VersioningLayout paths = layout();
  // Checked before the expensive work so a stale number costs nothing, and again under the
  // lock where it counts.
  TRYV(check_sequence(paths.oplog, input.originating_device, input.device_sequence));
  // The earlier tree is passed on only when both a pre checkpoint and the set of files written
  // since it are given.
  std::optional<std::string> pre_ref;
  if (input.pre && input.written_since_pre) {
    // A pre checkpoint that cannot be read only means the whole tree is read.
    if (auto pre = read_checkpoint_manifest(*input.pre)) pre_ref = std::move(pre->file_tree_ref);
  }
  // Both hints are passed as pointers that are null when absent; they point into locals and input,
  // which outlive the call.
  std::string file_tree_ref = TRY(detail::checkpoint_tree(
      {.versioning_root = paths.versioning_root, .file_trees = paths.file_trees, .source = input.source_root,
       .pre_ref = pre_ref ? &*pre_ref : nullptr, .written = input.written_since_pre ? &*input.written_since_pre : nullptr}));

  // Fields are copied or moved from input one by one; checkpoint_id and originating_device are
  // copied into the manifest before they are moved into the log entry, so this order must stay.
  CheckpointRecord record;
  CheckpointManifest& manifest = record.manifest;
  manifest.id = input.checkpoint_id;
  manifest.originating_device = input.originating_device;
  manifest.file_tree_ref = std::move(file_tree_ref);
  manifest.structured_state_ref = std::move(input.structured_state_ref);
  manifest.agent_memory_ref = std::move(input.agent_memory_ref);
  manifest.thread_context_ref = std::move(input.thread_context_ref);
  manifest.audit_refs = std::move(input.audit_refs);
  manifest.device_sequence = input.device_sequence;
  manifest.db_event_position = input.db_event_position;
  manifest.schema_version = input.schema_version;

  OplogEntry& entry = record.oplog;
  entry.id = std::move(input.oplog_id);
  entry.parent = std::move(input.parent);
  entry.workspace = std::move(input.workspace_id);
  entry.originating_device = std::move(input.originating_device);
  entry.device_sequence = input.device_sequence;
  entry.kind = input.kind;
  entry.at_unix_millis = input.at_unix_millis;
  entry.pre = std::move(input.pre);
  entry.post = std::move(input.checkpoint_id);
  entry.audit_ref = std::move(input.audit_ref);

  // The line is built and measured before taking the lock, and its size counts the line feed,
  // which keeps every appended line within the limit next_device_sequence reads.
  std::string line = base::to_text(base::to_json(to_stored(entry)));
  line.push_back('\n');
  if (line.size() > detail::kMaxOplogLineBytes)
    return std::unexpected(invalid(fmt::format("oplog entry is longer than {} bytes", detail::kMaxOplogLineBytes)));

  // While the lock is held, a second writer with the same device and number that passed the early
  // check sees the line appended first and is refused.
  detail::StoreLock lock = TRY(detail::StoreLock::acquire(paths.versioning_root));
  TRYV(check_sequence(paths.oplog, entry.originating_device, entry.device_sequence));
  const fs::path dir = paths.checkpoints / manifest.id.value;
  // An existing folder is reused, so a repeated id replaces its manifest.
  TRYV(detail::ensure_dir(dir));
  TRYV(write_json_atomic(dir / "manifest.json", to_stored(manifest)));
  TRYV(append_oplog_line(paths.oplog, line));
  return record;
}

}  // namespace vandrels::versioning
