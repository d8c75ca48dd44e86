// The module's internal helpers linked straight into the test, with a
// stand-in host behind the bridge stubs.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/host_bridge.h"
#include "frame/entry.h"
#include "host/host.h"

namespace tvx::test {

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override { mcn_main(host.context(), 0); }
    void TearDown() override { EXPECT_THAT(host.finish(), ::testing::IsEmpty()); }

    gcb_dmp *gcb() { return &host.control_block().record; }
    host::Allocator &cb_alloc() { return *host.control_block().allocator; }

    host::Host host;
};

}  // namespace tvx::test
