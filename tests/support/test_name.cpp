/*
 * Asks googletest which test is running, and gives an empty name outside any test.
 */
#include "tests/support/sim_bus.h"

#include <gtest/gtest.h>

namespace testing_support {

std::string running_test_name() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

} // namespace testing_support
