// Any host that ends with faults nobody took fails the test it ended in.
#include <gtest/gtest.h>

#include "host/host.h"

namespace {

class FaultObserver : public ::testing::Environment {
public:
    void SetUp() override {
        tvx::host::Host::set_finish_observer([](const std::vector<std::string> &faults) {
            for (const std::string &f : faults) ADD_FAILURE() << "host fault at the end: " << f;
        });
    }
    void TearDown() override { tvx::host::Host::set_finish_observer(nullptr); }
};

[[maybe_unused]] ::testing::Environment *const fault_observer =
    ::testing::AddGlobalTestEnvironment(new FaultObserver);

}  // namespace
