// Fuzz entry for the JSON parser and the strict record reader: any bytes must either be refused
// with an error or decode into a record that writes back to text which decodes to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vandrels/base/record.hpp"

namespace vandrels::base::fuzz {

struct Inner {
  std::uint32_t major = 0;
  std::int64_t delta = 0;
  std::optional<double> ratio;
};
constexpr auto describe(Tag<Inner>) {
  return record<Inner>("Inner", field("major", &Inner::major), field("delta", &Inner::delta), field("ratio", &Inner::ratio));
}

enum class Colour : std::uint8_t { Red, DarkBlue };
constexpr auto describe(Tag<Colour>) { return enumeration<Colour>("Colour", "Red", "DarkBlue"); }

struct Leaf {};
constexpr auto describe(Tag<Leaf>) { return record<Leaf>("Leaf"); }
struct Text {
  std::string value;
};
constexpr auto describe(Tag<Text>) { return newtype<Text>("Text", &Text::value); }
struct Choice : std::variant<Leaf, Text, Inner> {
  using variant::variant;
};
constexpr auto describe(Tag<Choice>) {
  return variant_of<Choice, Leaf, Text, Inner>("Choice", "Leaf", "Text", "Inner").tagged(Tagging::Adjacent, "kind", "message");
}

struct Outer {
  std::string name;
  std::vector<Inner> items;
  std::map<std::string, Colour> colours;
  std::optional<Choice> choice;
  bool flag = false;
  Json extra;
};
constexpr auto describe(Tag<Outer>) {
  return record<Outer>("Outer", field("name", &Outer::name), field("items", &Outer::items), field("colours", &Outer::colours),
                       field("choice", &Outer::choice), field("flag", &Outer::flag, kDefault), field("extra", &Outer::extra, kDefault));
}

// A refusal from `read` ends the check quietly. An accepted input is written out, read again and
// written once more, and the two writes must match or the process aborts, which the fuzzer reports
// as a crash. The writes are compared instead of the records, so `Outer` needs no equality
// operator.
template <class Read>
void check_round_trip(std::string_view text, Read read) {
  auto first = read(text);
  if (!first) return;
  std::string written = to_json_text(*first);
  auto second = read(written);
  // The second write is compared with the first, not with the input, since accepted input may
  // differ in spacing or number form.
  if (!second || to_json_text(*second) != written) std::abort();
}

}  // namespace vandrels::base::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrels::base;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonLimits limits{1 << 20, 64};
  // The same bytes go through both the request reader and the stored reader, each under the same
  // limits.
  fuzz::check_round_trip(text, [&](std::string_view t) { return from_request_text<fuzz::Outer>(t, limits); });
  fuzz::check_round_trip(text, [&](std::string_view t) { return from_stored_text<fuzz::Outer>(t, limits); });
  // Besides the typed records, the plain tree parsed with duplicate keys kept must also give back
  // the same text after one parse again.
  if (auto tree = parse_json(text, DuplicateKeys::Keep, limits)) {
    auto again = parse_json(to_text(*tree), DuplicateKeys::Keep, limits);
    if (!again || to_text(*again) != to_text(*tree)) std::abort();
  }
  // libFuzzer expects 0 from every call; failures are signalled only by the aborts above.
  return 0;
}
