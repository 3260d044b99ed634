/*
 * Checks the description layer, where each type's constexpr describe overload names its record,
 * fields, enum values, newtypes or tagged variants along with rename rules and field flags, and
 * one description drives the JSON reader, the writer, the debug form and the TypeRegistry export.
 * Two readers are compared: from_request_text parses into a value tree first, so the last of equal
 * keys wins and errors carry no position, while from_stored_text reads in document order, refuses
 * repeated known fields and ends errors with a line and column. request_error and stored_error
 * reduce a read to <ok> or its message, so cases are listed as input and expected text.
 */
#include "vandrels/base/record.hpp"

#include <gtest/gtest.h>

#include "vandrels/base/type_description.hpp"

namespace vandrels::base::test {

// A small family of records that exercises every shape the reader and writer know.

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};
// The name SemverDto is the one error messages use for this record.
constexpr auto describe(Tag<Version>) {
  return record<Version>("SemverDto", field("major", &Version::major), field("minor", &Version::minor),
                         field("patch", &Version::patch));
}

struct VersionRef {
  std::string vandrel_id;
  Version version;
};
// No rule is given, yet the tests read and write vandrel_id as vandrelId, so fields without a rule
// are camel-cased.
constexpr auto describe(Tag<VersionRef>) {
  return record<VersionRef>("VandrelVersionRefDto", field("vandrel_id", &VersionRef::vandrel_id),
                            field("version", &VersionRef::version));
}

struct One {
  std::string only_field;
};
// With one field, the length error says element rather than elements.
constexpr auto describe(Tag<One>) { return record<One>("OneDto", field("only_field", &One::only_field)); }

enum class Mode : std::uint8_t { CopyIn, ReferenceInPlace };
constexpr auto describe(Tag<Mode>) {
  // KebabCase makes the values read and write as copy-in and reference-in-place.
  return enumeration<Mode>("WorkspaceSourceModeDto", "CopyIn", "ReferenceInPlace").rule(Rename::KebabCase);
}

enum class State : std::uint8_t { Idle, NeedsReview };
// Without a rule the values read and write as idle and needsReview.
constexpr auto describe(Tag<State>) { return enumeration<State>("UiStateDto", "Idle", "NeedsReview"); }

struct RunId {
  std::string value;
};
// A newtype reads and writes as its one inner value; the registry shows it as a plain String.
constexpr auto describe(Tag<RunId>) { return newtype<RunId>("RunId", &RunId::value); }

struct Everything {
  RunId run_id;
  std::int64_t signed_count = 0;
  std::uint8_t small = 0;
  double size_bytes = 0;
  bool flag = false;
  std::optional<std::string> note;
  std::optional<std::string> hidden_note;
  std::vector<std::string> tags;
  std::map<std::string, std::uint32_t> counts;
  Mode mode = Mode::CopyIn;
  State ui_state = State::Idle;
  std::uint32_t retries = 3;
};
// The field order here fixes both the array order and the order keys are written in. hidden_note
// with kSkipIfNone is left out of written output while empty; retries with kDefault keeps 3 when
// missing from input.
constexpr auto describe(Tag<Everything>) {
  return record<Everything>("EverythingDto", field("run_id", &Everything::run_id),
                            field("signed_count", &Everything::signed_count), field("small", &Everything::small),
                            field("size_bytes", &Everything::size_bytes), field("flag", &Everything::flag),
                            field("note", &Everything::note), field("hidden_note", &Everything::hidden_note, kSkipIfNone),
                            field("tags", &Everything::tags), field("counts", &Everything::counts),
                            field("mode", &Everything::mode), field("ui_state", &Everything::ui_state),
                            field("retries", &Everything::retries, kDefault));
}

// Tagged variants: adjacently tagged (an error with a text), internally tagged (proposals).
struct NotFound {};
// A record with no fields, serving as a unit variant in both variant types.
constexpr auto describe(Tag<NotFound>) { return record<NotFound>("NotFound"); }
struct Internal {
  std::string text;
};
constexpr auto describe(Tag<Internal>) { return newtype<Internal>("Internal", &Internal::text); }
// Inheriting the variant's constructors lets tests build a Failure directly from a NotFound or
// Internal.
struct Failure : std::variant<NotFound, Internal> {
  using variant::variant;
};
constexpr auto describe(Tag<Failure>) {
  // Adjacent tagging writes the variant name under kind and its content, if any, under message;
  // with no rule the names become notFound and internal.
  return variant_of<Failure, NotFound, Internal>("FailureDto", "NotFound", "Internal").tagged(Tagging::Adjacent, "kind", "message");
}

struct FilePatch {
  std::string path;
  std::optional<std::string> base_hash;
};
constexpr auto describe(Tag<FilePatch>) {
  return record<FilePatch>("FilePatch", field("path", &FilePatch::path), field("base_hash", &FilePatch::base_hash));
}
struct Grid {
  std::uint32_t rows = 0;
};
constexpr auto describe(Tag<Grid>) { return record<Grid>("Grid", field("rows", &Grid::rows)); }
struct Proposal : std::variant<FilePatch, Grid, NotFound> {
  using variant::variant;
};
constexpr auto describe(Tag<Proposal>) {
  // Internal tagging writes kind among the variant's own fields; SnakeCase renames only the
  // variant names, to patch_set, tabular_grid and empty, while field keys stay camel-case, as
  // baseHash.
  return variant_of<Proposal, FilePatch, Grid, NotFound>("Proposal", "PatchSet", "TabularGrid", "Empty")
      .tagged(Tagging::Internal, "kind")
      .rule(Rename::SnakeCase);
}

// A record whose trailing values have defaults, and one whose required value follows a default.
struct Check {
  std::string name;
  std::optional<std::string> status;
  std::string detail = "none";
  friend bool operator==(const Check&, const Check&) = default;
};
constexpr auto describe(Tag<Check>) {
  // status and detail are kDefault, so an array may stop right after name.
  return record<Check>("CheckDto", field("name", &Check::name), field("status", &Check::status, kDefault),
                       field("detail", &Check::detail, kDefault));
}
struct Patch {
  std::string path;
  std::string before = "unrecorded";
  std::string text;
};
// before is kDefault but text after it is required, so an array must still give all three values.
constexpr auto describe(Tag<Patch>) {
  return record<Patch>("PatchDto", field("path", &Patch::path), field("before", &Patch::before, kDefault),
                       field("text", &Patch::text));
}

// Refers to itself through children; registering it must stop at the reference instead of
// recursing.
struct Node {
  std::string name;
  std::vector<Node> children;
};
constexpr auto describe(Tag<Node>) {
  return record<Node>("FileTreeNodeDto", field("name", &Node::name), field("children", &Node::children));
}

struct Studio {
  std::string workflow_area;
};
constexpr auto describe(Tag<Studio>) {
  // The first rule is used for writing and the second for reading: the key is written as
  // workflowArea but read only as workflow_area.
  return record<Studio>("StudioDto", field("workflow_area", &Studio::workflow_area)).rules(Rename::CamelCase, Rename::SnakeCase);
}

// Returns <ok> on success or the error's message, so each case compares a single string.
template <class T>
std::string request_error(std::string_view text) {
  auto r = from_request_text<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

// Same as request_error but through the stored-text reader, whose messages end with a position.
template <class T>
std::string stored_error(std::string_view text) {
  auto r = from_stored_text<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(RecordReader, VersionRefWorkedExample) {
  const Case cases[] = {
      {R"({"vandrelId":"a","version":{"major":1,"minor":2,"patch":3}})", "<ok>"},
      {R"({})", "missing field `vandrelId`"},
      {R"({"version":{"major":1,"minor":2,"patch":3}})", "missing field `vandrelId`"},
      {R"({"vandrelId":"a"})", "missing field `version`"},
      {R"({"vandrelId":5,"version":{}})", "invalid type: integer `5`, expected a string"},
      {R"({"vandrelId":"a","version":{"major":1,"minor":2,"patch":3},"extra":[1]})", "<ok>"},
      {R"(["a",[1,2,3]])", "<ok>"},
      {R"(["a"])", "invalid length 1, expected struct VandrelVersionRefDto with 2 elements"},
      {R"([])", "invalid length 0, expected struct VandrelVersionRefDto with 2 elements"},
      {R"(["a",[1,2,3],true])", "invalid length 3, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct VandrelVersionRefDto"},
      {R"(7)", "invalid type: integer `7`, expected struct VandrelVersionRefDto"},
      {R"(null)", "invalid type: null, expected struct VandrelVersionRefDto"},
      {R"(true)", "invalid type: boolean `true`, expected struct VandrelVersionRefDto"},
      // Both fields wrong: the key that sorts first ("vandrelId" < "version") is reported.
      {R"({"version":"x","vandrelId":1})", "invalid type: integer `1`, expected a string"},
      // A failure inside the nested record stops decoding.
      {R"({"vandrelId":"a","version":{"minor":2,"patch":3}})", "missing field `major`"},
  };
  // The input is streamed on failure so the failing row is named.
  for (const auto& c : cases) EXPECT_EQ(request_error<VersionRef>(c.input), c.expected) << c.input;
}

TEST(RecordReader, SemverFieldRules) {
  // Integers outside the u32 range are invalid values, while any float, even 5.0, is an invalid
  // type.
  const Case cases[] = {
      {R"({"minor":2,"patch":3})", "missing field `major`"},
      {R"({"major":1,"minor":"x","patch":"y"})", "invalid type: string \"x\", expected u32"},
      {R"({"major":1,"minor":2,"patch":3,"extra":true})", "<ok>"},
      {R"([1,2,3])", "<ok>"},
      {R"([1,2])", "invalid length 2, expected struct SemverDto with 3 elements"},
      {R"([1,2,3,4])", "invalid length 4, expected fewer elements in array"},
      {R"({"major":-1,"minor":2,"patch":3})", "invalid value: integer `-1`, expected u32"},
      {R"({"major":4294967296,"minor":2,"patch":3})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"major":4294967295,"minor":0,"patch":0})", "<ok>"},
      {R"({"major":5.0,"minor":2,"patch":3})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"major":1.5,"minor":2,"patch":3})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"major":null,"minor":2,"patch":3})", "invalid type: null, expected u32"},
      {R"({"major":true,"minor":2,"patch":3})", "invalid type: boolean `true`, expected u32"},
      {R"({"major":[1],"minor":2,"patch":3})", "invalid type: sequence, expected u32"},
      {R"({"major":{},"minor":2,"patch":3})", "invalid type: map, expected u32"},
      {R"("1.2.3")", "invalid type: string \"1.2.3\", expected struct SemverDto"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_error<Version>(c.input), c.expected) << c.input;
}

TEST(RecordReader, OneFieldRecordSaysElement) {
  EXPECT_EQ(request_error<One>("[]"), "invalid length 0, expected struct OneDto with 1 element");
  EXPECT_EQ(request_error<One>(R"(["x","y"])"), "invalid length 2, expected fewer elements in array");
}

// Each row changes one field of an otherwise valid record to hit the exact edges of i64 and u8.
TEST(RecordReader, IntegerRangesAreExact) {
  struct IntCase {
    const char* json;
    const char* expected;
  };
  const IntCase cases[] = {
      {R"({"runId":"r","signedCount":-9223372036854775808,"small":255,"sizeBytes":1,"flag":false,"note":null,"tags":[],"counts":{},"mode":"copy-in","uiState":"idle"})", "<ok>"},
      {R"({"runId":"r","signedCount":9223372036854775808,"small":0,"sizeBytes":1,"flag":false,"note":null,"tags":[],"counts":{},"mode":"copy-in","uiState":"idle"})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"runId":"r","signedCount":0,"small":256,"sizeBytes":1,"flag":false,"note":null,"tags":[],"counts":{},"mode":"copy-in","uiState":"idle"})", "invalid value: integer `256`, expected u8"},
      // Byte sizes are floats: an integer is a fine float, a string is not.
      {R"({"runId":"r","signedCount":0,"small":0,"sizeBytes":"1","flag":false,"note":null,"tags":[],"counts":{},"mode":"copy-in","uiState":"idle"})", "invalid type: string \"1\", expected f64"},
      // Larger than u64: the parser reads it as a float, which no integer field takes.
      {R"({"runId":"r","signedCount":18446744073709551616,"small":0,"sizeBytes":1,"flag":false,"note":null,"tags":[],"counts":{},"mode":"copy-in","uiState":"idle"})", "invalid type: floating point `18446744073709551616.0`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_error<Everything>(c.json), c.expected) << c.json;
}

TEST(RecordReader, OptionalsDefaultsEnumsAndNewtypes) {
  auto r = from_request_text<Everything>(
      R"({"runId":"r-1","signedCount":-4,"small":7,"sizeBytes":12,"flag":true,"tags":["a","b"],"counts":{"x":1},"mode":"reference-in-place","uiState":"needsReview"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->run_id.value, "r-1");
  EXPECT_EQ(r->signed_count, -4);
  EXPECT_EQ(r->size_bytes, 12.0);
  EXPECT_FALSE(r->note.has_value());  // missing optional is absent
  EXPECT_EQ(r->retries, 3u);          // missing defaulted field keeps its default
  EXPECT_EQ(r->mode, Mode::ReferenceInPlace);
  EXPECT_EQ(r->ui_state, State::NeedsReview);
  EXPECT_EQ(r->counts.at("x"), 1u);

  // Each row breaks one field; a camel-cased mode is refused because only the kebab-case names are
  // read, and the integer mode shows an enum is read from a string or a map.
  const Case cases[] = {
      {R"({"runId":"r","signedCount":0,"small":0,"sizeBytes":1,"flag":false,"tags":[],"counts":{},"mode":"copyIn","uiState":"idle"})",
       "unknown variant `copyIn`, expected `copy-in` or `reference-in-place`"},
      {R"({"runId":"r","signedCount":0,"small":0,"sizeBytes":1,"flag":false,"tags":[],"counts":{},"mode":1,"uiState":"idle"})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"runId":7,"signedCount":0,"small":0,"sizeBytes":1,"flag":false,"tags":[],"counts":{},"mode":"copy-in","uiState":"idle"})",
       "invalid type: integer `7`, expected a string"},
      {R"({"runId":"r","signedCount":0,"small":0,"sizeBytes":1,"flag":false,"tags":"a","counts":{},"mode":"copy-in","uiState":"idle"})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"runId":"r","signedCount":0,"small":0,"sizeBytes":1,"flag":false,"tags":[],"counts":[],"mode":"copy-in","uiState":"idle"})",
       "invalid type: sequence, expected a map"},
      {R"({"runId":"r","signedCount":0,"small":0,"sizeBytes":1,"flag":"no","tags":[],"counts":{},"mode":"copy-in","uiState":"idle"})",
       "invalid type: string \"no\", expected a boolean"},
      {R"({"runId":"r","signedCount":0,"small":0,"sizeBytes":1,"flag":false,"tags":[],"counts":{},"mode":"copy-in"})",
       "missing field `uiState`"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_error<Everything>(c.input), c.expected) << c.input;
}

TEST(RecordReader, DuplicateKeys) {
  // A request is read into a value tree first: the last of equal keys wins.
  auto last = from_request_text<Version>(R"({"major":1,"major":9,"minor":2,"patch":3})");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->major, 9u);
  // Stored payloads are read as written: a repeated field is refused.
  EXPECT_EQ(stored_error<Version>(R"({"major":1,"minor":2,"major":9,"patch":3})"), "duplicate field `major` at line 1 column 28");
  EXPECT_EQ(stored_error<VersionRef>(R"({"vandrelId":"a","version":{"major":1,"minor":2,"patch":3,"patch":4}})"),
            "duplicate field `patch` at line 1 column 65");
  // Unknown keys may repeat.
  EXPECT_EQ(stored_error<Version>(R"({"x":1,"x":2,"major":1,"minor":2,"patch":3})"), "<ok>");
}

TEST(RecordReader, StoredPayloadsVisitKeysInDocumentOrder) {
  // Two wrong fields: from a request the byte-order first is reported, from a stored payload
  // the first written.
  const char* text = R"({"version":"x","vandrelId":1})";
  EXPECT_EQ(request_error<VersionRef>(text), "invalid type: integer `1`, expected a string");
  // The stored reader meets version first and stops at column 14, the closing quote of "x".
  EXPECT_EQ(stored_error<VersionRef>(text), "invalid type: string \"x\", expected struct SemverDto at line 1 column 14");
}

TEST(RecordReader, MalformedJsonIsAnErrorNotACrash) {
  // Empty text, an unclosed object, a missing value, a trailing comma, a cut-off literal, trailing
  // text and a byte that is not valid UTF-8 inside a string.
  for (const char* text : {"", "{", R"({"a":})", "[1,]", "nul", R"({"a":1} x)", "\"\xff\""}) {
    auto r = from_request_text<Version>(text);
    EXPECT_FALSE(r) << text;
  }
}

TEST(RecordReader, DepthAndSizeAreBounded) {
  std::string deep(1000, '[');
  deep += std::string(1000, ']');
  // JsonLimits takes a byte limit then a depth limit; 1000 nested arrays pass the depth of 128.
  auto r = parse_json(deep, DuplicateKeys::LastWins, JsonLimits{1 << 20, 128});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("nesting deeper than 128"), std::string::npos);
  // 101 bytes of text against a 50-byte limit.
  auto big = parse_json(std::string(100, ' ') + "1", DuplicateKeys::LastWins, JsonLimits{50, 128});
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message.find("exceeds the limit"), std::string::npos);
}

TEST(RecordWriter, FieldOrderRenamesAndSkips) {
  Everything e;
  e.run_id.value = "r\"1";
  e.signed_count = -2;
  e.size_bytes = 1700000000000.0;
  e.tags = {"x"};
  e.counts = {{"b", 2}, {"a", 1}};
  e.mode = Mode::ReferenceInPlace;
  e.ui_state = State::NeedsReview;
  // Keys follow field order, map keys come out sorted with a before b, the quote in run_id is
  // escaped, a whole double keeps .0, the absent note is written as null and the empty hidden_note
  // is left out.
  EXPECT_EQ(to_json_text(e),
            R"({"runId":"r\"1","signedCount":-2,"small":0,"sizeBytes":1700000000000.0,"flag":false,"note":null,)"
            R"("tags":["x"],"counts":{"a":1,"b":2},"mode":"reference-in-place","uiState":"needsReview","retries":3})");
  e.hidden_note = "shown";
  // Once set, hidden_note is written.
  EXPECT_NE(to_json_text(e).find(R"("hiddenNote":"shown")"), std::string::npos);
}

TEST(RecordWriter, RoundTripIsByteIdentical) {
  // The text holds an escaped control character, an escaped newline and a non-ASCII letter;
  // writing must reproduce those exact escapes and the key order.
  const char* text =
      R"({"runId":"r-\u0001\n é","signedCount":-9,"small":255,"sizeBytes":0.5,"flag":true,"note":"n",)"
      R"("hiddenNote":"h","tags":["a",""],"counts":{"k":4294967295},"mode":"copy-in","uiState":"idle","retries":0})";
  auto first = from_stored_text<Everything>(text);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(to_json_text(*first), text);
  // Reading the written text back as a request and writing again gives the same bytes.
  auto again = from_request_text<Everything>(to_json_text(*first));
  ASSERT_TRUE(again);
  EXPECT_EQ(to_json_text(*again), text);
}

TEST(RecordWriter, ReadRuleMayDifferFromWriteRule) {
  auto r = from_request_text<Studio>(R"({"workflow_area":"intake"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(to_json_text(*r), R"({"workflowArea":"intake"})");
  // The written key is not accepted on input.
  EXPECT_EQ(request_error<Studio>(R"({"workflowArea":"intake"})"), "missing field `workflow_area`");
}

TEST(TaggedVariant, AdjacentForm) {
  // A unit variant writes only its tag.
  EXPECT_EQ(to_json_text(Failure(NotFound{})), R"({"kind":"notFound"})");
  EXPECT_EQ(to_json_text(Failure(Internal{"boom"})), R"({"kind":"internal","message":"boom"})");
  // Key order in the input does not matter for the adjacent form.
  auto r = from_request_text<Failure>(R"({"message":"x","kind":"internal"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<Internal>(*r).text, "x");
  EXPECT_EQ(request_error<Failure>(R"({"kind":"internal"})"), "missing field `message`");
  EXPECT_EQ(request_error<Failure>(R"({"message":"x"})"), "missing field `kind`");
  EXPECT_EQ(request_error<Failure>(R"({"kind":"gone"})"), "unknown variant `gone`, expected `notFound` or `internal`");
  // A bare string is not accepted, even for a unit variant.
  EXPECT_EQ(request_error<Failure>(R"("notFound")"), "invalid type: string \"notFound\", expected adjacently tagged enum FailureDto");
}

TEST(TaggedVariant, InternalFormWithSnakeCaseNames) {
  Proposal p = FilePatch{"a.txt", std::nullopt};
  // The tag comes first, then the variant's fields; the missing base hash is written as null.
  EXPECT_EQ(to_json_text(p), R"({"kind":"patch_set","path":"a.txt","baseHash":null})");
  EXPECT_EQ(to_json_text(Proposal(NotFound{})), R"({"kind":"empty"})");
  // kind may come after the fields.
  auto r = from_stored_text<Proposal>(R"({"rows":4,"kind":"tabular_grid"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(std::get<Grid>(*r).rows, 4u);
  // Column 20 is the closing brace, where the missing field is noticed.
  EXPECT_EQ(stored_error<Proposal>(R"({"kind":"patch_set"})"), "missing field `path` at line 1 column 20");
  EXPECT_EQ(stored_error<Proposal>(R"({"kind":"grid"})"),
            "unknown variant `grid`, expected one of `patch_set`, `tabular_grid`, `empty` at line 1 column 14");
  EXPECT_EQ(stored_error<Proposal>(R"({"kind":"empty","kind":"empty"})"), "duplicate field `kind` at line 1 column 22");
}

TEST(RecordReader, ArrayFormTakesDefaultsOfMissingTrailingValues) {
  const Check named{"lint", std::nullopt, "none"};
  const struct {
    const char* input;
    Check expected;
  } same[] = {
      {R"({"name":"lint"})", named},
      {R"(["lint"])", named},
      {R"(["lint",null])", named},
      {R"(["lint",null,"none"])", named},
      {R"(["lint","passed"])", Check{"lint", "passed", "none"}},
  };
  for (const auto& c : same) {
    // Function pointers drop default arguments, so the limits are passed explicitly; both readers
    // must agree on every row.
    for (auto read : {from_stored_text<Check>, from_request_text<Check>}) {
      auto r = read(c.input, JsonLimits{});
      ASSERT_TRUE(r) << c.input << ": " << r.error().message;
      EXPECT_EQ(*r, c.expected) << c.input;
    }
  }
  // An empty array lacks even the required name.
  EXPECT_EQ(request_error<Check>("[]"), "invalid length 0, expected struct CheckDto with 3 elements");
  EXPECT_EQ(request_error<Check>(R"(["lint",null,"none",1])"), "invalid length 4, expected fewer elements in array");
  // A required value after a defaulted one; the count is the number of values given.
  EXPECT_EQ(request_error<Patch>(R"(["a"])"), "invalid length 1, expected struct PatchDto with 3 elements");
  EXPECT_EQ(request_error<Patch>(R"(["a","h"])"), "invalid length 2, expected struct PatchDto with 3 elements");
  // An optional without a default still needs its element.
  EXPECT_EQ(request_error<FilePatch>(R"(["a.txt"])"), "invalid length 1, expected struct FilePatch with 2 elements");
}

// In array form the variant name comes first, then its fields in order; each must read to the same
// value as the object form, compared through the written text.
TEST(TaggedVariant, InternalFormAsArray) {
  const struct {
    const char* array;
    const char* object;
  } same[] = {
      {R"(["patch_set","a.txt",null])", R"({"kind":"patch_set","path":"a.txt","baseHash":null})"},
      {R"(["patch_set","a.txt","h"])", R"({"path":"a.txt","baseHash":"h","kind":"patch_set"})"},
      {R"(["tabular_grid",4])", R"({"kind":"tabular_grid","rows":4})"},
      {R"(["empty"])", R"({"kind":"empty"})"},
  };
  for (const auto& c : same) {
    auto from_array = from_stored_text<Proposal>(c.array);
    auto from_object = from_stored_text<Proposal>(c.object);
    ASSERT_TRUE(from_array) << c.array << ": " << from_array.error().message;
    ASSERT_TRUE(from_object) << c.object;
    EXPECT_EQ(to_json_text(*from_array), to_json_text(*from_object)) << c.array;
  }
  // The lengths in these messages count the values after the tag, so ["patch_set","a.txt"] has
  // length 1 of the 2 fields.
  const Case refused[] = {
      {"[]", "missing field `kind`"},
      {"[1]", "invalid type: integer `1`, expected variant identifier"},
      {R"(["grid",4])", "unknown variant `grid`, expected one of `patch_set`, `tabular_grid`, `empty`"},
      {R"(["patch_set","a.txt"])", "invalid length 1, expected struct variant Proposal::PatchSet with 2 elements"},
      {R"(["tabular_grid",4,5])", "invalid length 2, expected fewer elements in array"},
      {R"(["empty",null])", "invalid length 1, expected fewer elements in array"},
      {R"(["tabular_grid","4"])", "invalid type: string \"4\", expected u32"},
  };
  for (const auto& c : refused) EXPECT_EQ(request_error<Proposal>(c.input), c.expected) << c.input;
}

TEST(RecordReader, StoredTextErrorsNameWhereReadingStopped) {
  const Case cases[] = {
      // Just past the offending value.
      {R"(["a",[1,"x",3]])", "invalid type: string \"x\", expected u32 at line 1 column 11"},
      {R"({"vandrelId":"a","version":{"major":1}})", "missing field `minor` at line 1 column 38"},
      {"{\n  \"vandrelId\": \"a\",\n  \"version\": [1, 2]\n}", "invalid length 2, expected struct SemverDto with 3 elements at line 3 column 19"},
      {R"(["a",[1,2,3],{"x":"]"}])", "invalid length 3, expected fewer elements in array at line 1 column 23"},
      // Just past a repeated key.
      {R"({"vandrelId":"a","vandrelId":"b"})", "duplicate field `vandrelId` at line 1 column 28"},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_error<VersionRef>(c.input), c.expected) << c.input;
  EXPECT_EQ(stored_error<Version>(R"({"major":1,"minor":"x","patch":3})"), "invalid type: string \"x\", expected u32 at line 1 column 22");
  // Column 37 is the closing quote of the second kind key.
  EXPECT_EQ(stored_error<Proposal>(R"({"kind":"patch_set","path":"a","kind":"empty"})"), "duplicate field `kind` at line 1 column 37");
  // Column 7 is the closing quote of grid.
  EXPECT_EQ(stored_error<Proposal>(R"(["grid"])"),
            "unknown variant `grid`, expected one of `patch_set`, `tabular_grid`, `empty` at line 1 column 7");
  // A request's value tree has no text positions.
  EXPECT_EQ(request_error<VersionRef>(R"({"vandrelId":"a","version":{"major":1}})"), "missing field `minor`");
}

TEST(DebugForm, RecordsEnumsNewtypesVariants) {
  VersionRef ref{"v\"1", {1, 2, 3}};
  // The debug form uses the record name and the field names as declared, not the renamed keys, and
  // escapes quotes inside strings.
  EXPECT_EQ(debug_string(ref), R"(VandrelVersionRefDto { vandrel_id: "v\"1", version: SemverDto { major: 1, minor: 2, patch: 3 } })");
  EXPECT_EQ(debug_string(RunId{"r\n"}), R"(RunId("r\n"))");
  EXPECT_EQ(debug_string(RunId{""}), R"(RunId(""))");
  EXPECT_EQ(debug_string(Mode::ReferenceInPlace), "ReferenceInPlace");
  // A unit variant prints bare, a newtype variant in parentheses, and a present optional as
  // Some(...).
  EXPECT_EQ(debug_string(Failure(NotFound{})), "NotFound");
  EXPECT_EQ(debug_string(Failure(Internal{"a\"b"})), R"(Internal("a\"b"))");
  EXPECT_EQ(debug_string(std::optional<std::uint32_t>(4)), "Some(4)");
  EXPECT_EQ(debug_string(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
}

TEST(TypeDescription, SelfReferenceTerminatesAndSharedTypesRegisterOnce) {
  TypeRegistry registry("vandrels_desktop_lib::ipc");
  // reference registers the type and returns a Ref by name; the self-reference in children must
  // resolve to the same name without a second entry.
  auto node = registry.reference<Node>();
  EXPECT_EQ(node.kind, TypeExpr::Kind::Ref);
  EXPECT_EQ(node.ref, "FileTreeNodeDto");
  ASSERT_EQ(registry.entries().size(), 1u);
  const TypeEntry* e = registry.find("FileTreeNodeDto");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->fields.size(), 2u);
  EXPECT_EQ(e->fields[1].type.kind, TypeExpr::Kind::List);
  EXPECT_EQ(e->fields[1].type.args[0].ref, "FileTreeNodeDto");

  // Referencing VersionRef registers SemverDto through its field, so the later calls add nothing.
  registry.reference<VersionRef>();
  registry.reference<Version>();
  registry.reference<VersionRef>();
  EXPECT_EQ(registry.entries().size(), 3u);  // node, ref, semver
}

TEST(TypeDescription, FieldsKeysRulesAndVariants) {
  TypeRegistry registry("vandrels_desktop_lib::ipc");
  registry.reference<Everything>();
  registry.reference<Failure>();
  registry.reference<Studio>();
  const TypeEntry* e = registry.find("EverythingDto");
  ASSERT_NE(e, nullptr);
  // module_path is the name the registry was built with.
  EXPECT_EQ(e->module_path, "vandrels_desktop_lib::ipc");
  EXPECT_EQ(e->fields[0].write_key, "runId");
  EXPECT_EQ(e->fields[0].type.kind, TypeExpr::Kind::String);  // newtypes are transparent
  // Indexes follow the field order in describe: 5 is note, 6 hidden_note and 11 retries.
  EXPECT_TRUE(e->fields[5].optional);
  EXPECT_TRUE(e->fields[6].skip_if_none);
  EXPECT_TRUE(e->fields[11].has_default);
  const TypeEntry* mode = registry.find("WorkspaceSourceModeDto");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->variants[1].write_name, "reference-in-place");
  const TypeEntry* failure = registry.find("FailureDto");
  ASSERT_NE(failure, nullptr);
  // Internal, a newtype, is recorded as an unnamed variant.
  EXPECT_EQ(failure->variants[1].shape, VariantEntry::Shape::Unnamed);
  EXPECT_EQ(failure->tag, "kind");
  const TypeEntry* studio = registry.find("StudioDto");
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(studio->fields[0].write_key, "workflowArea");
  EXPECT_EQ(studio->fields[0].read_key, "workflow_area");
  // The export is itself JSON that a generator reads.
  auto text = to_text(registry.to_json());
  EXPECT_NE(text.find(R"("readKey":"workflow_area")"), std::string::npos);
}

TEST(Rename, FieldAndVariantRules) {
  // Field names start as snake_case and variant names as PascalCase, and each rule converts from
  // those forms.
  EXPECT_EQ(rename_field("ui_state", Rename::CamelCase), "uiState");
  EXPECT_EQ(rename_field("ui_state", Rename::KebabCase), "ui-state");
  EXPECT_EQ(rename_field("ui_state", Rename::PascalCase), "UiState");
  EXPECT_EQ(rename_variant("NeedsReview", Rename::CamelCase), "needsReview");
  EXPECT_EQ(rename_variant("ReferenceInPlace", Rename::KebabCase), "reference-in-place");
  EXPECT_EQ(rename_variant("PartiallyApplied", Rename::SnakeCase), "partially_applied");
  EXPECT_EQ(rename_variant("Idle", Rename::ScreamingSnakeCase), "IDLE");
}

}  // namespace vandrels::base::test
