/*
 * Pins the text produced for point-to-point and multicast plans. Both plan types go through
 * debug_string in compact and pretty style, and streaming with << must give the compact text.
 * Plans come from a q420 topology or from literal nine-word rows, so a change in planning can fail
 * these tests as well as a change in formatting.
 */
#include "norax_exchange/debug.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "norax_exchange/topology.hpp"

namespace norax_exchange {
namespace {

TEST(PlanDebug, CompactAndPrettyForms) {
  const Topology topology = Topology::q420();
  const auto plan = topology.point_to_point(0, 1286, 3);
  ASSERT_TRUE(plan.has_value());
  const std::string compact =
      "Plan { sender: [1098907651, 1084227718, 2017460225, 1134559232, 0, 0, 0, 0, 0], receiver: [1, "
      "1098907651, 1679556608, 1677755968, 1635778560, 1084227591, 1134559232, 0, 0] }";
  EXPECT_EQ(debug_string(*plan), compact);
  std::ostringstream streamed;
  streamed << *plan;
  EXPECT_EQ(streamed.str(), compact);

  EXPECT_EQ(debug_string(*plan, DebugStyle::Pretty),
            "Plan {\n"
            "    sender: [\n"
            "        1098907651,\n        1084227718,\n        2017460225,\n        1134559232,\n"
            "        0,\n        0,\n        0,\n        0,\n        0,\n"
            "    ],\n"
            "    receiver: [\n"
            "        1,\n        1098907651,\n        1679556608,\n        1677755968,\n        1635778560,\n"
            "        1084227591,\n        1134559232,\n        0,\n        0,\n"
            "    ],\n"
            "}");
}

TEST(MulticastPlanDebug, CompactAndPrettyForms) {
  // 4294967295 is the largest 32-bit unsigned value, so a printer that went through a signed type
  // would show -1 here.
  const MulticastPlan plan{{1, 2, 3, 4, 5, 6, 7, 8, 9},
                           {{10, 0, 0, 0, 0, 0, 0, 0, 0}, {20, 0, 0, 0, 0, 0, 0, 0, 4294967295}}};
  const std::string compact =
      "MulticastPlan { sender: [1, 2, 3, 4, 5, 6, 7, 8, 9], receivers: [[10, 0, 0, 0, 0, 0, 0, 0, 0], [20, "
      "0, 0, 0, "
      "0, 0, 0, 0, 4294967295]] }";
  EXPECT_EQ(debug_string(plan), compact);
  std::ostringstream streamed;
  streamed << plan;
  EXPECT_EQ(streamed.str(), compact);

  // Each nesting level adds four spaces, each element takes its own line and ends in a comma, even
  // the last one, and no newline follows the closing brace.
  std::string pretty = "MulticastPlan {\n    sender: [\n";
  for (int word = 1; word <= 9; ++word)
    pretty += "        " + std::to_string(word) + ",\n";
  pretty += "    ],\n    receivers: [\n";
  for (const char* last : {"0", "4294967295"}) {
    pretty += "        [\n";
    // The first character of the closing word tells the rows apart: "0" ends the row that starts
    // with 10, "4294967295" the row that starts with 20.
    pretty += std::string("            ") + (last[0] == '0' ? "10" : "20") + ",\n";
    for (int word = 1; word <= 7; ++word)
      pretty += "            0,\n";
    pretty += std::string("            ") + last + ",\n        ],\n";
  }
  pretty += "    ],\n}";
  EXPECT_EQ(debug_string(plan, DebugStyle::Pretty), pretty);
}

TEST(MulticastPlanDebug, PlannedSenderRowAndEmptyReceiverList) {
  const Topology topology = Topology::q420();
  const std::uint16_t receivers[] = {274, 1286};
  const auto plan = topology.multicast(0, receivers, 3, 0);
  ASSERT_TRUE(plan.has_value());
  EXPECT_NE(
      debug_string(*plan).find("sender: [1098907651, 1084227606, 2017460227, 1134559232, 0, 0, 0, 0, 0]"),
      std::string::npos);

  const MulticastPlan empty{};
  EXPECT_EQ(debug_string(empty), "MulticastPlan { sender: [0, 0, 0, 0, 0, 0, 0, 0, 0], receivers: [] }");
  const std::string pretty = debug_string(empty, DebugStyle::Pretty);
  // The tail is 20 characters long: 18 for the indented receivers line, one newline and the brace.
  // An empty list stays on one line even in pretty style.
  EXPECT_EQ(pretty.substr(pretty.size() - 20), "    receivers: [],\n}");
}

}  // namespace
}  // namespace norax_exchange
