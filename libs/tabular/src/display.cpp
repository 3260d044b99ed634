// Display texts of cell values and of the grid's enumerations.
#include <optional>

#include "vandrels/base/text.hpp"
#include "vandrels/tabular/grid_operations.hpp"

namespace vandrels::tabular {

namespace {

namespace v = c::cell_value;

// An amount of minor units split for display. Amounts are kept as the decimal text they were
// extracted as, so the split works on the digits: no length limit and no overflow.
struct Amount {
  // Set from a leading '-' sign, and cleared again when the digits amount to zero, so "-000" shows
  // as a plain "0".
  bool negative = false;
  std::string whole;  // no leading zeros, "0" at least
  std::string cents;  // exactly two digits
};

// Accepts one optional sign followed by at least one ASCII digit; an empty text, a lone sign,
// "1.5" or any space gives none. Example: "-1234" gives negative, whole "12", cents "34"; "5" is
// padded to "005" and gives whole "0", cents "05".
std::optional<Amount> split_amount(std::string_view text) {
  Amount out;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char ch : text)
    if (!base::is_ascii_digit(ch)) return std::nullopt;
  // find_first_not_of returns npos when every digit is '0'; the min clamps that to the size, so
  // all the zeros are removed and the next line puts back a single "0".
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  std::string digits = text.empty() ? "0" : std::string(text);
  if (digits == "0") out.negative = false;  // "-0" is no debt
  // Padding to at least three digits leaves at least one digit for the whole part after the last
  // two are taken as cents.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  out.whole = digits.substr(0, digits.size() - 2);
  out.cents = digits.substr(digits.size() - 2);
  return out;
}

// WholeUnitsWhenEven drops a ".00" ending, so 600 minor units show as "6 EUR"; TwoDecimals always
// keeps the cents and shows "6.00 EUR".
enum class MoneyForm { WholeUnitsWhenEven, TwoDecimals };

std::string display_money(const v::Currency& money, MoneyForm form) {
  auto amount = split_amount(money.minor_units);
  // Not a number of minor units: shown as extracted, so that nothing is hidden from the reviewer.
  if (!amount) return money.minor_units + " " + money.currency_code;
  // The sign goes only in front of the whole part; the cents never carry it.
  std::string out = amount->negative ? "-" + amount->whole : amount->whole;
  if (form == MoneyForm::TwoDecimals || amount->cents != "00") out += "." + amount->cents;
  return out + " " + money.currency_code;
}

struct ScalarDisplay {
  MoneyForm money_form;
  std::string_view yes;
  std::string_view no;
  std::string operator()(const v::Text& x) const { return x.value; }
  std::string operator()(const v::Enum& x) const { return x.value; }
  std::string operator()(const v::Date& x) const { return x.value; }
  std::string operator()(const v::Currency& x) const { return display_money(x, money_form); }
  std::string operator()(const v::Boolean& x) const { return std::string(x.value ? yes : no); }
};

// A value standing alone in a cell uses kInCell, and each item inside a list uses kInList. A
// single boolean therefore shows as "Yes" while a list of booleans shows as "true, false".
const ScalarDisplay kInCell{MoneyForm::WholeUnitsWhenEven, "Yes", "No"};
const ScalarDisplay kInList{MoneyForm::TwoDecimals, "true", "false"};

struct CellDisplay : ScalarDisplay {
  using ScalarDisplay::operator();
  // Items are joined with ", " and an empty list gives an empty text. Each item goes through
  // display_scalar_cell_value, so items take the list form and not the in-cell form.
  std::string operator()(const v::List& list) const {
    std::string out;
    for (const auto& item : list.value) {
      if (!out.empty()) out += ", ";
      out += display_scalar_cell_value(item);
    }
    return out;
  }
};

}  // namespace

std::string display_cell_value(const c::CellValue& value) {
  // The cast hands std::visit the underlying std::variant base of CellValue, which it can visit
  // directly.
  return std::visit(CellDisplay{kInCell}, static_cast<const c::CellValue::variant&>(value));
}

std::string display_scalar_cell_value(const c::ScalarCellValue& value) {
  return std::visit(kInList, static_cast<const c::ScalarCellValue::variant&>(value));
}

std::string_view display_text(c::AnswerType type) {
  switch (type) {
    case c::AnswerType::Text: return "text";
    case c::AnswerType::Enum: return "enum";
    case c::AnswerType::Date: return "date";
    case c::AnswerType::Currency: return "currency";
    case c::AnswerType::Boolean: return "boolean";
    case c::AnswerType::List: return "list";
  }
  // This is reached only for a value outside the listed enumerators, and it falls back to the
  // first enumerator's text; the next two functions do the same.
  return "text";
}

std::string_view display_text(c::Criticality criticality) {
  switch (criticality) {
    case c::Criticality::Informational: return "informational";
    case c::Criticality::Material: return "material";
    case c::Criticality::Critical: return "critical";
  }
  return "informational";
}

std::string_view display_text(c::CellRunState state) {
  switch (state) {
    case c::CellRunState::Idle: return "idle";
    case c::CellRunState::Queued: return "queued";
    case c::CellRunState::Running: return "running";
    case c::CellRunState::Done: return "done";
    case c::CellRunState::Error: return "error";
    case c::CellRunState::Stale: return "stale";
  }
  return "idle";
}

}  // namespace vandrels::tabular
