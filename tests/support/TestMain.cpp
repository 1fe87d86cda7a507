#include "TestEnvironment.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // Every test process gets a HOME of its own, so nothing touches the
    // user's data folder and runs never see each other's files.
    // A child started by a test keeps the HOME its parent chose for it.
    if (! quaro::test::isChildProcess())
        quaro::test::useTemporaryHome();
    quaro::test::rememberExecutable (argc > 0 ? argv[0] : "");
    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    quaro::test::removeTemporaryHome();
    return result;
}
