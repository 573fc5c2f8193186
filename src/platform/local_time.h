#pragma once

#include <chrono>
#include <string>

// `when` in the local time zone as "YYYY-MM-DD HH-MM-SS": it sorts as the time does and holds
// nothing a file name may not (no colon), whatever the locale.
std::string local_time_stamp(std::chrono::system_clock::time_point when);
