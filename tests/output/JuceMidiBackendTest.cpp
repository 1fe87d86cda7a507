/*
 * Checks that opening an unknown or empty identifier yields null, after asserting that no listed
 * device has the made-up one.
 */
#include "output/JuceMidiBackend.h"

#include <gtest/gtest.h>

TEST (JuceMidiBackend, ADeviceThatIsNotListedDoesNotOpen)
{
    JuceMidiBackend backend;
    for (const auto& device : backend.getAvailableDevices())
        ASSERT_NE (device.identifier, "quaro-no-such-device");

    EXPECT_EQ (backend.openDevice ("quaro-no-such-device"), nullptr);
    EXPECT_EQ (backend.openDevice (""), nullptr);
}
