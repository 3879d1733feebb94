// The node suite's main: every case runs with a temporary HOME and data
// directory.
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <iostream>

int main(int argc, char** argv)
{
    if (!MakeTestHome()) {
        std::cerr << "cannot create a temporary directory" << std::endl;
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    int ret = RUN_ALL_TESTS();
    RemoveTestHome();
    return ret;
}
