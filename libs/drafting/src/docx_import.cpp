#include "vandrels/drafting/docx_import.hpp"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string.h>  // memrchr

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "vandrels/base/hash.hpp"
#include "vandrels/base/large_text.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/base/zip_layout.hpp"

namespace vandrels::drafting {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Kind = DocxImportErrorKind;

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::string_view kDocumentEntry = "word/document.xml";

std::unexpected<DocxImportError> fail(Kind kind, std::uint16_t method = 0) {
  return std::unexpected(DocxImportError{kind, method});
}

// Fields are read only after the caller has checked that [at, at + width) lies in the input.
bool inside(Bytes data, std::uint64_t at, std::uint64_t width) { return at <= data.size() && width <= data.size() - at; }
constexpr auto u16 = base::zip_u16;
constexpr auto u32 = base::zip_u32;

// The document part is inflated, checked and scanned through a window of this size, so the
// whole part never exists in memory at once; only the paragraph texts do.
constexpr std::size_t kWindow = std::size_t{256} << 10;

// Inflates `in` as raw DEFLATE through the window, handing each piece to `take` while the total
// stays within `declared` (past it the entry is refused anyway; the rest is only counted, up to
// the cap). Answers the number of bytes the stream decodes to, or the refusal.
template <class Take>
DocxImportResult<std::uint64_t> inflate_pieces(Bytes in, std::uint64_t declared, Take&& take) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail(Kind::MalformedArchive);
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{stream};
  const std::size_t window_size = static_cast<std::size_t>(std::clamp<std::uint64_t>(declared + 1, 1 << 16, kWindow));
  const std::unique_ptr<unsigned char[]> window(new unsigned char[window_size]);
  std::uint64_t produced = 0;
  std::uint64_t consumed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0 && consumed < in.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(in.size() - consumed, std::numeric_limits<uInt>::max());
      stream.next_in = const_cast<Bytef*>(in.data() + consumed);
      stream.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    stream.next_out = window.get();
    stream.avail_out = static_cast<uInt>(window_size);
    const uInt before_in = stream.avail_in;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = window_size - stream.avail_out;
    produced += got;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
    if (produced > kMaxDocumentPartBytes) return fail(Kind::EntryTooLarge);
    if (got != 0 && produced <= declared) take(std::string_view(reinterpret_cast<const char*>(window.get()), got));
    // No progress with all input handed over: the stream is truncated.
    if (status == Z_BUF_ERROR || (got == 0 && before_in == stream.avail_in)) {
      if (consumed >= in.size() && stream.avail_in == 0) break;
    }
  }
  // Bytes after the end of the stream inside the entry's compressed size are refused too.
  const bool trailing = stream.avail_in != 0 || consumed < in.size();
  if (status != Z_STREAM_END || trailing) return fail(Kind::MalformedArchive);
  return produced;
}

// Strict UTF-8 over a text that arrives in pieces: a sequence cut by a piece's end is held back
// (at most three bytes) and checked whole once the next piece completes it.
class Utf8Check {
 public:
  void feed(std::string_view piece) {
    if (!valid_) return;
    if (held_ != 0) {
      const std::size_t take = std::min(sequence_length(static_cast<unsigned char>(held_bytes_[0])) - held_, piece.size());
      std::memcpy(held_bytes_.data() + held_, piece.data(), take);
      held_ += take;
      piece.remove_prefix(take);
      if (held_ < sequence_length(static_cast<unsigned char>(held_bytes_[0]))) return;
      valid_ = base::is_valid_utf8(std::string_view(held_bytes_.data(), held_));
      held_ = 0;
      if (!valid_) return;
    }
    const std::size_t cut = incomplete_tail(piece);
    valid_ = base::is_valid_utf8(piece.substr(0, cut));
    held_ = piece.size() - cut;
    std::memcpy(held_bytes_.data(), piece.data() + cut, held_);
  }
  bool valid() const { return valid_; }
  bool finish() const { return valid_ && held_ == 0; }

 private:
  // The length a lead byte announces; 1 for ASCII and for bytes that cannot lead a sequence.
  static std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
  }
  // Where a sequence that runs past the end of `piece` starts, or its size when none does.
  static std::size_t incomplete_tail(std::string_view piece) {
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
      const auto byte = static_cast<unsigned char>(piece[piece.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;
      return sequence_length(byte) > back ? piece.size() - back : piece.size();
    }
    return piece.size();
  }
  std::array<char, 4> held_bytes_{};
  std::size_t held_ = 0;
  bool valid_ = true;
};

bool is_marker(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

std::optional<std::uint32_t> digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (!hex) return std::nullopt;
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

// A numeric reference's name after its "#": an optional "x" or "X", an optional "+", then one
// or more digits naming a Unicode scalar value.
std::optional<char32_t> numeric_reference(std::string_view name) {
  const bool hex = !name.empty() && (name.front() == 'x' || name.front() == 'X');
  if (hex) name.remove_prefix(1);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name) {
    const auto digit = digit_value(c, hex);
    if (!digit) return std::nullopt;
    value = value * (hex ? 16 : 10) + *digit;
    if (value > 0x10FFFF) return std::nullopt;  // checked per digit, so it never wraps
  }
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

constexpr std::size_t kWidth = 16;
using Lanes = unsigned char __attribute__((vector_size(kWidth)));

// What comparing Lanes answers: each lane all ones or all zeros.
using Mask = signed char __attribute__((vector_size(kWidth)));

// One bit per lane of a mask, lane 0 in bit 0.
std::uint32_t lane_bits(Mask mask) {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(mask)));
#else
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < kWidth; ++i) bits |= static_cast<std::uint32_t>(mask[i] & 1) << i;
  return bits;
#endif
}

// The first position q >= from with q + span <= text.size() that `exact` accepts, or npos. Only
// the positions `block` marks are tried: it is given load(k), the 16 bytes from q + k for the 16
// positions q of a block, and answers a lane mask that holds every position `exact` accepts. A
// cheap mask rules out almost every position of any text, so the search costs about a memchr
// pass even over a text made of near misses. Four blocks are tested per step with one branch on
// their joined masks; the last blocks go one at a time, and the last few positions byte by byte.
template <class Block, class Exact>
std::size_t find_token(std::string_view text, std::size_t from, std::size_t span, Block block, Exact exact) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto mask_at = [&](std::size_t base) {
    return block([p, base](std::size_t k) {
      Lanes v;
      std::memcpy(&v, p + base + k, sizeof v);
      return v;
    });
  };
  // Tries the marked positions from `base` on, lowest first.
  const auto try_marked = [&](std::size_t base, std::uint64_t bits) {
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t q = base + static_cast<std::size_t>(__builtin_ctzll(bits));
      if (exact(q)) return q;
    }
    return std::string_view::npos;
  };
  constexpr std::size_t kStep = 4 * kWidth;
  std::size_t at = from;
  for (; at + kStep - 1 + span <= n; at += kStep) {
    const Mask m0 = mask_at(at), m1 = mask_at(at + kWidth), m2 = mask_at(at + 2 * kWidth), m3 = mask_at(at + 3 * kWidth);
    if (lane_bits(m0 | m1 | m2 | m3) == 0) continue;
    const std::uint64_t bits = lane_bits(m0) | std::uint64_t{lane_bits(m1)} << kWidth |
                               std::uint64_t{lane_bits(m2)} << 2 * kWidth | std::uint64_t{lane_bits(m3)} << 3 * kWidth;
    if (const std::size_t q = try_marked(at, bits); q != std::string_view::npos) return q;
  }
  for (; at + kWidth - 1 + span <= n; at += kWidth)
    if (const std::size_t q = try_marked(at, lane_bits(mask_at(at))); q != std::string_view::npos) return q;
  for (; at + span <= n; ++at)
    if (exact(at)) return at;
  return std::string_view::npos;
}

// The bytes that stop the reference decoder's copying: ";" ends a reference, NUL refuses the text.
bool is_stop(char c) { return c == ';' || c == '\0'; }
auto stop_lanes(const Lanes& v) { return (v == ';') | (v == 0); }

std::size_t find_stop(std::string_view text, std::size_t from) {
  return find_token(
      text, from, 1, [](auto load) { return stop_lanes(load(0)); }, [&](std::size_t q) { return is_stop(text[q]); });
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNamed = {
    {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}}};

// Decodes character references of a paragraph's raw text handed over in pieces. A reference's
// name is what lies between an "&" and the next ";"; a name holding an "&" is never valid, so for
// each ";" only the last "&" before it can start a reference. Searching for ";" (and NUL, which
// refuses the text, in the same pass) and then back for "&" keeps the work to about two memchr
// passes whatever the text is, a run of "&" included. Only a reference still open at a piece's
// end is followed byte by byte, and it stays open only while its bytes can still make a valid
// name. A small value: copying it saves the decoding state.
class ReferenceDecoder {
 public:
  // `first_stop`: where the caller already found the first ";" or NUL of `raw` (npos: it holds
  // none), which saves searching the text once more.
  void feed(std::string& out, std::string_view raw, std::optional<std::size_t> first_stop = std::nullopt) {
    if (refused_ || raw.empty()) return;
    std::size_t at = 0;
    if (open_) {
      for (; at < raw.size() && open_; ++at) {
        if (raw[at] == ';') {
          close(out);
        } else if (!extend(raw[at])) {
          flush(out);
          break;
        }
      }
    }
    while (at < raw.size() && !refused_) {
      // The next ";", or a NUL before it, which refuses the text.
      const bool known = first_stop && (*first_stop == std::string_view::npos || *first_stop >= at);
      const std::size_t end = known ? *first_stop : find_stop(raw, at);
      first_stop.reset();
      if (end == std::string_view::npos) break;
      if (raw[end] == '\0') {
        refused_ = true;
        return;
      }
      const auto* amp = static_cast<const char*>(::memrchr(raw.data() + at, '&', end - at));
      if (amp == nullptr) {
        out.append(raw.substr(at, end + 1 - at));
        at = end + 1;
        continue;
      }
      const std::size_t start = static_cast<std::size_t>(amp - raw.data());
      out.append(raw.substr(at, start - at));
      decode_name(out, raw.substr(start + 1, end - start - 1));
      at = end + 1;
    }
    if (at >= raw.size() || refused_) return;
    // No ";" in the rest: every "&" but the last is copied as written; the last one opens a
    // reference that a later piece may close.
    const auto* amp = static_cast<const char*>(::memrchr(raw.data() + at, '&', raw.size() - at));
    if (amp == nullptr) {
      out.append(raw.substr(at));
      return;
    }
    const std::size_t start = static_cast<std::size_t>(amp - raw.data());
    out.append(raw.substr(at, start - at));
    open_ = true;
    head_ = "&";
    for (at = start + 1; at < raw.size(); ++at) {
      if (!extend(raw[at])) {
        flush(out);
        out.append(raw.substr(at));
        return;
      }
    }
  }

  // The end of the paragraph: a reference still open had no ";" and is copied as written.
  void finish(std::string& out) {
    if (open_) flush(out);
  }
  bool refused() const { return refused_; }  // the text holds U+0000, literally or referenced

 private:
  void decode_name(std::string& out, std::string_view name) {
    if (name.starts_with('#')) {
      if (const auto code_point = numeric_reference(name.substr(1))) {
        if (*code_point == 0) refused_ = true;
        else base::append_utf8(out, *code_point);
        return;
      }
    } else if (const auto* named = std::ranges::find(kNamed, name, &std::pair<std::string_view, std::string_view>::first);
               named != kNamed.end()) {
      out.append(named->second);
      return;
    }
    out.append("&").append(name).append(";");  // not a reference: copied as written
  }

  // Whether `c` continues the open reference into something that can still be a valid name.
  bool extend(char c) {
    if (head_.size() == 1 && c == '#') return head_.push_back(c), true;
    if (head_[1] != '#') {
      const std::string name = head_.substr(1) + c;
      const bool prefix = std::ranges::any_of(kNamed, [&](const auto& named) { return named.first.starts_with(name); });
      if (prefix) head_.push_back(c);
      return prefix;
    }
    const bool any_digit = zeros_ != 0 || !digits_.empty();
    if (!any_digit && head_ == "&#" && (c == 'x' || c == 'X')) return head_.push_back(c), true;
    if (!any_digit && c == '+' && head_.back() != '+') return head_.push_back(c), true;
    const bool hex = head_.size() > 2 && (head_[2] == 'x' || head_[2] == 'X');
    const auto digit = digit_value(c, hex);
    if (!digit) return false;
    if (*digit == 0 && digits_.empty()) return ++zeros_, true;
    value_ = value_ * (hex ? 16 : 10) + *digit;
    if (value_ > 0x10FFFF) return false;
    digits_.push_back(c);
    return true;
  }
  // The open reference meets its ";": decoded as a whole name would be, or copied as written.
  void close(std::string& out) {
    std::string name = head_.substr(1);
    if (zeros_ != 0) name.push_back('0');  // leading zeros do not change the value
    name += digits_;
    const bool reference =
        name.starts_with('#') ? numeric_reference(name.substr(1)).has_value()
                              : std::ranges::find(kNamed, name, &std::pair<std::string_view, std::string_view>::first) != kNamed.end();
    if (!reference) {
      flush(out);
      out.push_back(';');
      return;
    }
    reset();
    decode_name(out, name);
  }
  void flush(std::string& out) {
    out.append(head_);
    out.append(zeros_, '0');
    out.append(digits_);
    reset();
  }
  void reset() {
    open_ = false;
    head_.clear();
    zeros_ = 0;
    digits_.clear();
    value_ = 0;
  }

  bool open_ = false;
  bool refused_ = false;
  std::string head_;          // "&" and what precedes the digits: a name prefix, "#", "#x", "#+"...
  std::uint64_t zeros_ = 0;   // leading zero digits, only counted (a name may hold any number)
  std::string digits_;        // the digits after them, at most seven
  std::uint32_t value_ = 0;
};

// Markers are tab, line feed, carriage return, space, "/" and ">": all but ">" sort below "<".
auto marker_lanes(const Lanes& v) { return (v < '<') | (v == '>'); }

// Reads paragraphs out of a document part handed over in consecutive pieces. `feed` answers how
// many leading bytes of its buffer it is done with; the rest (at most kCarry bytes, a token cut
// by the buffer's end) must open the next buffer. The open paragraph's text is decoded as it
// arrives; a run is only kept once its "</w:t>" is seen, so the state at a run's start is saved
// and restored when the paragraph ends inside the run.
class ParagraphScanner {
 public:
  static constexpr std::size_t kCarry = 5;

  // `total`: the size of the whole part, which bounds any paragraph's text.
  explicit ParagraphScanner(std::uint64_t total) : remaining_(total) {}

  std::size_t feed(std::string_view buf, bool last) {
    std::size_t at = 0;
    const auto done = [&](std::size_t consumed) {
      remaining_ -= consumed;
      return consumed;
    };
    // Keeps the last kCarry bytes from `from` on, for a token or a look back that may need them.
    const auto keep = [&](std::size_t from) { return std::max(from, buf.size() >= kCarry ? buf.size() - kCarry : 0); };
    // The search of the current state found nothing in the buffer.
    const auto exhausted = [&](std::size_t from) {
      if (last) state_ = State::Done;
      return done(last ? buf.size() : keep(from));
    };
    while (true) {
      switch (state_) {
        case State::Done: return done(buf.size());
        case State::Outside: {
          // An element whose name only starts with "w:p" (w:pPr, w:proofErr) is not a paragraph.
          const std::size_t open = find_token(
              buf, at, 5, [](auto load) { return (load(0) == '<') & marker_lanes(load(4)); },
              [&](std::size_t q) { return buf.compare(q, 4, "<w:p") == 0 && is_marker(buf[q + 4]); });
          if (open == std::string_view::npos) return exhausted(at);
          state_ = State::ParagraphTag;
          at = open + 4;
          break;
        }
        case State::ParagraphTag: {
          const std::size_t q = buf.find('>', at);
          if (q == std::string_view::npos) return exhausted(at);
          at = q + 1;
          if (buf[q - 1] == '/') {
            view_.paragraphs.emplace_back();
            state_ = State::Outside;
          } else {
            state_ = State::Content;
          }
          break;
        }
        case State::Content: {
          // w:tab and w:tbl are not text runs.
          const std::size_t tag = find_token(
              buf, at, 6,
              [](auto load) {
                const Lanes second = load(1);
                return (load(0) == '<') & (((second == 'w') & marker_lanes(load(4))) | ((second == '/') & (load(5) == '>')));
              },
              [&](std::size_t q) {
                return (buf.compare(q, 4, "<w:t") == 0 && is_marker(buf[q + 4])) || buf.compare(q, 6, "</w:p>") == 0;
              });
          if (tag == std::string_view::npos) return exhausted(at);
          if (buf[tag + 1] == '/') {
            end_paragraph();
            at = tag + 6;
          } else {
            state_ = State::RunTag;
            at = tag + 4;
          }
          break;
        }
        case State::RunTag: {
          const std::size_t q = buf.find('>', at);
          if (q == std::string_view::npos) return exhausted(at);
          at = q + 1;
          if (q >= 5 && buf.compare(q - 5, 5, "</w:p") == 0) {
            end_paragraph();  // the paragraph ended inside the run's start tag
          } else if (buf[q - 1] == '/') {
            state_ = State::Content;
          } else {
            run_start_ = Saved{decoder_, text_.size()};
            state_ = State::RunText;
          }
          break;
        }
        case State::RunText: {
          // The run's end or the paragraph's. The same pass notes the first ";" or NUL before
          // it, so the decoder need not search the text for one up to there.
          const auto end_lanes = [](auto load) { return (load(0) == '<') & (load(1) == '/') & (load(5) == '>'); };
          const auto is_end = [&](std::size_t q) { return buf.compare(q, 6, "</w:t>") == 0 || buf.compare(q, 6, "</w:p>") == 0; };
          std::size_t tag = find_token(
              buf, at, 6, [&](auto load) { return end_lanes(load) | stop_lanes(load(0)); },
              [&](std::size_t q) { return is_stop(buf[q]) || is_end(q); });
          std::size_t first_stop = std::string_view::npos;  // counted from `at`
          if (tag != std::string_view::npos && is_stop(buf[tag])) {
            first_stop = tag - at;
            tag = find_token(buf, tag + 1, 6, end_lanes, is_end);
          }
          if (tag == std::string_view::npos) {
            if (last) return exhausted(at);
            const std::size_t upto = keep(at);
            // The stop search went as far as the end search: over all of [at, upto), which ends
            // before the kept bytes.
            append_raw(buf.substr(at, upto - at), first_stop);
            return done(upto);
          }
          if (buf[tag + 4] == 't') {
            append_raw(buf.substr(at, tag - at), first_stop);
            state_ = State::Content;
          } else {
            // The run never closed inside the paragraph: it adds nothing.
            decoder_ = run_start_.decoder;
            text_.resize(run_start_.size);
            end_paragraph();
          }
          at = tag + 6;
          break;
        }
      }
    }
  }

  // Whether a paragraph would carry U+0000; the scan stopped there.
  bool refused() const { return refused_; }
  ImportedDraftView take() { return std::move(view_); }

 private:
  enum class State : std::uint8_t { Outside, ParagraphTag, Content, RunTag, RunText, Done };
  static constexpr std::size_t kLargeParagraph = kWindow;  // more text than one window brings
  struct Saved {
    ReferenceDecoder decoder;
    std::size_t size = 0;
  };

  // `first_stop`: where the first ";" or NUL of `raw` is (npos: none), for the decoder.
  void append_raw(std::string_view raw, std::size_t first_stop) {
    if (raw.empty()) return;
    // Decoding never lengthens the text, so what is left of the part bounds the paragraph; a
    // large one gets that room at once instead of being copied over and over as it grows.
    if (text_.size() + raw.size() > text_.capacity() && text_.size() + raw.size() > kLargeParagraph) {
      base::reserve_large_text(text_, static_cast<std::size_t>(text_.size() + remaining_));
    }
    decoder_.feed(text_, raw, first_stop);
  }

  void end_paragraph() {
    decoder_.finish(text_);
    if (decoder_.refused()) {
      refused_ = true;
      state_ = State::Done;
      return;
    }
    // The text is built in a buffer that is kept from paragraph to paragraph, so a paragraph
    // costs one allocation of its final size; a large one hands over the buffer itself (giving
    // back room it took and did not use) instead of being copied.
    if (text_.size() < kLargeParagraph) {
      view_.paragraphs.emplace_back(text_);
      text_.clear();
    } else {
      if (text_.capacity() > 2 * text_.size()) text_.shrink_to_fit();
      view_.paragraphs.push_back(std::move(text_));
      text_ = std::string();
    }
    decoder_ = ReferenceDecoder();
    state_ = State::Outside;
  }

  State state_ = State::Outside;
  std::uint64_t remaining_;  // bytes of the part not yet consumed, counted from the open buffer
  ImportedDraftView view_;
  std::string text_;  // the open paragraph's decoded text
  ReferenceDecoder decoder_;
  Saved run_start_;
  bool refused_ = false;
};

// Hands consecutive pieces of a document part to the scanner, joining the few bytes it leaves
// at a piece's end to the start of the next piece in a small buffer, so no piece is copied.
class ScanFeeder {
 public:
  explicit ScanFeeder(std::uint64_t total) : scanner_(total) {}

  void feed(std::string_view piece) {
    if (held_ != 0) {
      const std::size_t take = std::min(piece.size(), joined_.size() - held_);
      std::memcpy(joined_.data() + held_, piece.data(), take);
      const std::size_t joined = held_ + take;
      const std::size_t used = scanner_.feed(std::string_view(joined_.data(), joined), false);
      if (used < held_ || take == piece.size()) {
        // The whole piece went into the join: what the scanner left is held now.
        std::memmove(joined_.data(), joined_.data() + used, joined - used);
        held_ = joined - used;
        return;
      }
      piece.remove_prefix(used - held_);
      held_ = 0;
    }
    const std::size_t used = scanner_.feed(piece, false);
    held_ = piece.size() - used;
    std::memcpy(joined_.data(), piece.data() + used, held_);
  }

  ParagraphScanner& finish() {
    scanner_.feed(std::string_view(joined_.data(), held_), true);
    held_ = 0;
    return scanner_;
  }

 private:
  ParagraphScanner scanner_;
  std::array<char, 4 * ParagraphScanner::kCarry> joined_{};
  std::size_t held_ = 0;
};

// The whole text in consecutive pieces (of the window's size: each is still in cache while the
// checks and the scan go over it).
template <class Take>
void in_pieces(std::string_view text, std::size_t piece_size, Take&& take) {
  for (std::size_t at = 0; at < text.size(); at += piece_size) take(text.substr(at, piece_size));
}

struct LocalEntry {
  Bytes data;
  std::uint16_t method = 0;
};

// Steps shared by both readers of an entry: the local header, the data's place in the input,
// the size cap and the method.
DocxImportResult<LocalEntry> locate_local_entry(Bytes input, std::uint64_t local_offset, std::uint16_t method,
                                                std::uint32_t compressed_size, std::uint32_t uncompressed_size) {
  if (!inside(input, local_offset, kLocalSize) || u32(input, local_offset) != kLocalSignature)
    return fail(Kind::MalformedArchive);
  const std::uint64_t start =
      local_offset + kLocalSize + u16(input, local_offset + 26) + std::uint64_t{u16(input, local_offset + 28)};
  if (!inside(input, start, compressed_size)) return fail(Kind::MalformedArchive);
  if (uncompressed_size > kMaxDocumentPartBytes) return fail(Kind::EntryTooLarge);
  if (method != 0 && method != 8) return fail(Kind::UnsupportedCompression, method);
  return LocalEntry{input.subspan(start, compressed_size), method};
}

// Hands the entry's decoded bytes to `take` in pieces and answers how many bytes it decodes to.
template <class Take>
DocxImportResult<std::uint64_t> decode_entry(const LocalEntry& entry, std::uint32_t uncompressed_size, Take&& take) {
  if (entry.method == 8) return inflate_pieces(entry.data, uncompressed_size, take);
  const std::string_view stored(reinterpret_cast<const char*>(entry.data.data()), entry.data.size());
  if (stored.size() == uncompressed_size) in_pieces(stored, kWindow, take);
  return stored.size();
}

}  // namespace

std::string describe_docx_import_error(const DocxImportError& error) {
  switch (error.kind) {
    case Kind::MalformedArchive: return "the file is not a readable ZIP archive";
    case Kind::MissingDocumentPart: return "the archive has no entry \"word/document.xml\"";
    case Kind::UnsupportedCompression: return "the document entry uses compression method " + std::to_string(error.method);
    case Kind::EntryTooLarge: return "the document entry is larger than 64 MiB";
    case Kind::CrcMismatch: return "the document entry's CRC-32 does not match";
    case Kind::NotUtf8: return "the document entry is not valid UTF-8";
    case Kind::Zip64Unsupported: return "ZIP64 archives are not supported";
    case Kind::NulCharacter: return "a paragraph contains the character U+0000";
  }
  return "unreadable document";
}

DocxImportResult<std::string> decode_character_references(std::string_view raw) {
  std::string out;
  ReferenceDecoder decoder;
  decoder.feed(out, raw);
  decoder.finish(out);
  if (decoder.refused()) return fail(Kind::NulCharacter);
  return out;
}

DocxImportResult<ImportedDraftView> scan_document_paragraphs(std::string_view xml) {
  return scan_document_paragraphs(xml, kWindow);
}

DocxImportResult<ImportedDraftView> scan_document_paragraphs(std::string_view xml, std::size_t piece_size) {
  ScanFeeder feeder(xml.size());
  in_pieces(xml, std::max<std::size_t>(piece_size, 1), [&](std::string_view piece) { feeder.feed(piece); });
  ParagraphScanner& scanner = feeder.finish();
  if (scanner.refused()) return fail(Kind::NulCharacter);
  return scanner.take();
}

DocxImportResult<std::string> read_local_entry(Bytes input, std::uint64_t local_offset, std::uint16_t method,
                                               std::uint32_t compressed_size, std::uint32_t uncompressed_size,
                                               std::uint32_t crc) {
  const LocalEntry entry = TRY(locate_local_entry(input, local_offset, method, compressed_size, uncompressed_size));
  std::string decoded;
  decoded.reserve(uncompressed_size);
  const std::uint64_t size = TRY(decode_entry(entry, uncompressed_size, [&](std::string_view piece) { decoded.append(piece); }));
  if (size != uncompressed_size) return fail(Kind::MalformedArchive);
  if (base::crc32(std::string_view(decoded)) != crc) return fail(Kind::CrcMismatch);
  return decoded;
}

namespace {

// The document entry read, checked and scanned in one pass through the window: the CRC-32, the
// UTF-8 check and the paragraph scan each see every piece once. The checks decide in their own
// order at the end, so a refusal from the scan only counts once all of them have passed.
DocxImportResult<ImportedDraftView> read_document_entry(Bytes input, std::uint64_t local_offset, std::uint16_t method,
                                                        std::uint32_t compressed_size, std::uint32_t uncompressed_size,
                                                        std::uint32_t crc) {
  const LocalEntry entry = TRY(locate_local_entry(input, local_offset, method, compressed_size, uncompressed_size));
  std::uint32_t running = 0;
  Utf8Check utf8;
  ScanFeeder feeder(uncompressed_size);
  const std::uint64_t size = TRY(decode_entry(entry, uncompressed_size, [&](std::string_view piece) {
    running = base::crc32(piece, running);
    utf8.feed(piece);
    if (utf8.valid()) feeder.feed(piece);
  }));
  if (size != uncompressed_size) return fail(Kind::MalformedArchive);
  if (running != crc) return fail(Kind::CrcMismatch);
  if (!utf8.finish()) return fail(Kind::NotUtf8);
  ParagraphScanner& scanner = feeder.finish();
  if (scanner.refused()) return fail(Kind::NulCharacter);
  return scanner.take();
}

}  // namespace

DocxImportResult<ImportedDraftView> import_draft_docx(Bytes input) {
  const std::optional<std::size_t> end = base::find_zip_end_record(input);
  if (!end) return fail(Kind::MalformedArchive);
  const std::uint16_t count = u16(input, *end + 10);
  const std::uint32_t directory = u32(input, *end + 16);
  if (count == 0xFFFF || directory == 0xFFFFFFFF) return fail(Kind::Zip64Unsupported);
  if (count == 0) return fail(Kind::MissingDocumentPart);

  std::uint64_t at = directory;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!inside(input, at, 4) || u32(input, at) != kCentralSignature || !inside(input, at, kCentralSize))
      return fail(Kind::MalformedArchive);
    const std::uint16_t name_length = u16(input, at + 28);
    if (!inside(input, at + kCentralSize, name_length)) return fail(Kind::MalformedArchive);
    const std::string_view name(reinterpret_cast<const char*>(input.data() + at + kCentralSize), name_length);
    if (name == kDocumentEntry) {
      const std::uint32_t compressed = u32(input, at + 20);
      const std::uint32_t uncompressed = u32(input, at + 24);
      const std::uint32_t local = u32(input, at + 42);
      if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || local == 0xFFFFFFFF)
        return fail(Kind::Zip64Unsupported);
      return read_document_entry(input, local, u16(input, at + 10), compressed, uncompressed, u32(input, at + 16));
    }
    at += kCentralSize + name_length + std::uint64_t{u16(input, at + 30)} + u16(input, at + 32);
  }
  return fail(Kind::MissingDocumentPart);
}

}  // namespace vandrels::drafting
