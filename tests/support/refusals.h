// Registration results that end the program, with the message the person is shown for each.
#pragma once

namespace testing_support {

struct Refusal {
    int result;
    const char* message;
};

inline constexpr Refusal refusals[] = {
    {2, "Operating System is not multi-threaded. Quitting the Program!"},
    {3, "Unable to register GPIB thread globals. Quitting the Program!"},
    {-1, "Unknown Error for Registering GPIB Globals!!! Quitting the Program!"},
};

} // namespace testing_support
