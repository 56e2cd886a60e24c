#include "core/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// JSON has no infinities or NaNs: a line holding one would not parse.
TEST(JsonText, NumbersThatAreNotFiniteAreNull) {
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},       {-0.0, "0"},         {1e300, "1e+300"},
        {Infinity, "null"}, {-Infinity, "null"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "[";
        JsonAppendNumber(out, c.value);
        EXPECT_EQ(out, std::string("[") + c.text);
    }
}

}  // namespace
