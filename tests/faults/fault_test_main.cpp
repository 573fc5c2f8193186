#include <gtest/gtest.h>

#include "private_mounts.h"

// The fault programs' own main: the mount namespace must be entered before any thread starts.
int main(int argc, char** argv) {
    enter_private_mounts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
