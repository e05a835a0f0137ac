#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace plixa {
namespace {

struct IntCase {
    const char* text;
    std::int32_t value;
};

TEST(ReadLeadingInt, TakesTheLeadingIntegerOnly) {
    const IntCase cases[] = {
        {"42", 42},
        {"  -7x", -7},
        {"+3", 3},
        {"", 0},
        {"abc", 0},
        {"2.5", 2},
        {"-", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readLeadingInt(c.text), c.value) << '"' << c.text << '"';
    }
}

struct RealCase {
    const char* text;
    double value;
};

TEST(ReadLeadingReal, TakesTheLongestLeadingDecimalNumber) {
    const RealCase cases[] = {
        {"12.5", 12.5},      {"  -2.5", -2.5}, {".5", 0.5},     {"5.", 5.0},  {"1e3", 1000.0},
        {"1e", 1.0},         {"1e+", 1.0},     {"2E-2x", 0.02}, {"abc", 0.0}, {"", 0.0},
        {"-", 0.0},          {".", 0.0},       {"0x10", 0.0},   {"inf", 0.0}, {"nan", 0.0},
        {"100.55|", 100.55}, {"1e-999", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(readLeadingReal(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_TRUE(std::isinf(readLeadingReal("1e999")));
}

TEST(ReadLeadingReal, OutOfRangeFollowsTheTrueMagnitudeAsStrtodDoes) {
    const std::string zeros310(310, '0');
    const std::string zeros400(400, '0');
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {"1" + zeros310 + "e-1", inf},
        {"-1" + zeros310 + "e-1", -inf},
        {"0." + zeros400 + "1e+10", 0.0},
        {"-0." + zeros400 + "1e+10", -0.0},
        {"1" + zeros310, inf},
        {"0." + zeros400 + "1", 0.0},
        {zeros400 + "1e400", inf},
        {"0.00001e-400", 0.0},
        {"1e99999999999999999999", inf},
        {"1e-99999999999999999999", 0.0},
        {"0." + zeros400 + "1e+800", inf},
        {"1" + zeros310 + "e-700", 0.0},
    };
    for (const auto& c : cases) {
        const double read = readLeadingReal(c.text);
        SCOPED_TRACE(c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " chars)");
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(std::signbit(read), std::signbit(c.value));
        EXPECT_EQ(read, std::strtod(c.text.c_str(), nullptr));
    }
}

TEST(NarrowToFloat, KeepsSinglePrecisionAndNeverOverflows) {
    EXPECT_EQ(narrowToFloat(0.1), 0.1f);
    EXPECT_EQ(narrowToFloat(1e39), std::numeric_limits<float>::infinity());
    EXPECT_EQ(narrowToFloat(-1e39), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(narrowToFloat(std::nan(""))));
}

TEST(CopyText, CutsToCapacityAndTerminates) {
    Text<5> t{};
    setText(t, "abcdefgh");
    EXPECT_EQ(textView(t), "abcd");
    setText(t, "");
    EXPECT_EQ(textView(t), "");
}

}  // namespace
}  // namespace plixa
