// A stand-in host with the built module loaded into it, as every module test
// starts. Tear-down releases what the host owns and fails the test on any
// leak, bad release or guard overrun.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <set>
#include <vector>

#include "host/host.h"

namespace tvx::test {

using host::Arg;
using host::CallResult;

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = host::Module::load(host, host::Module::default_path(), &error);
        ASSERT_TRUE(module) << error;
    }

    void TearDown() override {
        module.reset();
        EXPECT_THAT(host.finish(), ::testing::IsEmpty());
    }

    host_allocator *cb_allocator() { return host.control_block().record.allocator; }
    host::Allocator &cb_alloc() { return *host.control_block().allocator; }

    // The message record of a task's instance state, null when there is none.
    message_record *message_of(host::Task &task) {
        instance_state *state = task.instance();
        return state ? state->message : nullptr;
    }

    host::Host host;
    std::unique_ptr<host::Module> module;
};

inline std::string text(const char *p, int32_t len) { return host::text_of(p, len); }

// The rc a program sees for a status in the default mode.
inline double rc_of(uint32_t status) { return static_cast<double>(static_cast<int32_t>(status)); }

}  // namespace tvx::test
