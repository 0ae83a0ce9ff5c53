#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "convert/json_text.h"

using namespace zodbc;

// Reals take the shortest text that reads back as the same double, so a DECIMAL value that
// travelled as a JSON number reaches a character buffer as it was written.
TEST(JsonText, RealsUseTheShortestExactText) {
  struct Case {
    double value;
    const char *text;
  } cases[] = {
      {3.03, "3.03"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {3.0, "3.0"},
      {0.0, "0.0"},
      {1e300, "1e+300"},
      {123456.78, "123456.78"},
      {-1e-7, "-0.0000001"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e14, "100000000000000.0"},
      {1e20, "100000000000000000000.0"},
      {-0.001, "-0.001"},
      {1.2e-7, "0.00000012"},
      {1e-300, "1e-300"},
  };
  for (const auto &c : cases) {
    JsonText text{Json::Value(c.value)};
    EXPECT_EQ(std::string(text.data(), text.size()), c.text) << c.value;
    EXPECT_EQ(std::stod(std::string(text.data(), text.size())), c.value);
  }
}
