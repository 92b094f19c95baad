/*
 * Checks parse_launch_arguments, which turns a start's arguments, plus whether automation is
 * allowed, into start_hidden, automation and automation_refused. It also checks
 * successor_arguments, which gives the arguments for a restart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/launch_args.h"

namespace penwick::app {
namespace {

// Both "--background" and "--hidden" set start_hidden, at any position and among unrelated
// arguments. Variants in case, with a value, with one dash, or with leading space set nothing.
TEST(LaunchArguments, SwitchesMatchOnlyWholeCaseSensitiveArguments) {
  struct Case {
    std::vector<const char*> arguments;
    bool hidden;
    bool automation;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"--background"}, true, false},
      {{"--hidden"}, true, false},
      {{"--other", "--hidden", "file.txt"}, true, false},
      {{"--Background"}, false, false},
      {{"--HIDDEN"}, false, false},
      {{"--background=1"}, false, false},
      {{"--hidden="}, false, false},
      {{"-background"}, false, false},
      {{"background"}, false, false},
      {{" --background"}, false, false},
      {{"--automation"}, false, true},
      {{"--automation", "--background"}, true, true},
      {{"--automation=1"}, false, false},
  };
  for (const auto& c : cases) {
    const auto options = parse_launch_arguments(c.arguments, /*automation_allowed=*/true);
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string("[") + argument + "]";
    EXPECT_EQ(options.start_hidden, c.hidden) << shown;
    EXPECT_EQ(options.automation, c.automation) << shown;
    // With automation allowed, the switch is never reported as refused.
    EXPECT_FALSE(options.automation_refused) << shown;
  }
}

TEST(LaunchArguments, AUsersBuildIgnoresTheAutomationSwitch) {
  // Automation would make the start an instance of its own, beside the
  // running one; only test builds accept it.
  const std::vector<const char*> arguments = {"--automation", "--background"};
  const auto options = parse_launch_arguments(arguments, /*automation_allowed=*/false);
  EXPECT_FALSE(options.automation);
  EXPECT_TRUE(options.automation_refused);
  EXPECT_TRUE(options.start_hidden);
  // Refusal is reported only when the switch is actually given; an empty list refuses nothing.
  EXPECT_FALSE(parse_launch_arguments({}, false).automation_refused);
}

// successor_arguments drops every "--background" and "--hidden", keeps the other arguments in
// order, and appends one "--background" when its second argument is true. For example,
// {"--hidden", "--other"} with true gives {"--other", "--background"}.
TEST(LaunchArguments, ARestartKeepsTheArgumentsAndTheWindowAsItIs) {
  using Arguments = std::vector<std::string>;
  EXPECT_EQ(successor_arguments({}, false), Arguments{});
  EXPECT_EQ(successor_arguments({}, true), Arguments{"--background"});
  EXPECT_EQ(successor_arguments({"--background", "--automation", "--hidden"}, false), Arguments{"--automation"});
  EXPECT_EQ(successor_arguments({"--hidden", "--other"}, true), (Arguments{"--other", "--background"}));
}

}  // namespace
}  // namespace penwick::app
