#pragma once
// A table-driven proof of a validator's order of checks.

#include <cstddef>
#include <expected>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vandrels/base/record.hpp"

namespace vandrels::contracts::testing {

template <class Record, class Error>
using OrderedBreaks = std::vector<std::pair<std::function<void(Record&)>, Error>>;

// `steps` lists one break per check, in check order, with the error it must cause. The breaks are
// applied from the last to the first, each on top of the ones after it, and each time the error of
// the break just applied is expected: so every check is shown to come before all those listed
// after it, and to fire on its own.
template <class Record, class Error, class Validate>
void expect_check_order(const Record& valid, const OrderedBreaks<Record, Error>& steps, Validate validate) {
  {
    auto ok = validate(valid);
    ASSERT_TRUE(ok.has_value()) << "the valid record fails: " << base::debug_string(ok.error());
  }
  Record broken = valid;
  for (std::size_t k = steps.size(); k-- > 0;) {
    steps[k].first(broken);
    auto r = validate(broken);
    ASSERT_FALSE(r.has_value()) << "break " << k << " passed";
    EXPECT_EQ(r.error(), steps[k].second) << "break " << k << " gave " << base::debug_string(r.error()) << ", expected "
                                          << base::debug_string(steps[k].second);
  }
}

}  // namespace vandrels::contracts::testing
