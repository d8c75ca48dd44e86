// What the host's own tests share: a host per test and the way the module
// reaches a service, through the vector slot of its (component, routine).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host.h"

namespace tvx::host::testing_support {

// As a bridge stub does it: the component's used flag set first.
#define TVX_SERVICE(host, name)                          \
    ((host).context()->used_flags[name##_component] = 1, \
     reinterpret_cast<name##_fn>((host).context()->services[name##_component][name##_routine]))

class HostTest : public ::testing::Test {
protected:
    Host host;

    // Faults recorded so far, cleared, so that a test that provokes one can
    // check it and still end with a clean host.
    std::vector<std::string> take_faults() {
        std::vector<std::string> f = host.faults();
        host.clear_faults();
        return f;
    }
};

// A host with the module loaded by path, as the host loads it.
class LoadedModuleTest : public HostTest {
protected:
    std::unique_ptr<Module> module;
    void SetUp() override {
        std::string error;
        module = Module::load(host, Module::default_path(), &error);
        ASSERT_NE(module, nullptr) << error;
    }
};

}  // namespace tvx::host::testing_support
