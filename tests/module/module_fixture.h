// A stand-in host with the built module loaded into it, as every module test
// starts. Tear-down releases what the host owns and fails the test on any
// leak, bad release or guard overrun.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/statuses.h"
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

    // A refused call: its status in rc and in the task's message, and
    // nothing of it left in the package or the allocator.
    void expect_refused(const CallResult &r, uint32_t status, package *pkg, size_t live) {
        EXPECT_EQ(r.rc, rc_of(status));
        EXPECT_EQ(pkg->first_entry, nullptr);
        EXPECT_EQ(cb_alloc().live_count(), live);
        ASSERT_NE(message_of(host.main_task()), nullptr);
        EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(status));
    }

    host::Host host;
    std::unique_ptr<host::Module> module;
};

// A host of its own with the module loaded, for cases that each need a host
// set up differently. Going out of scope fails the test on any leak, bad
// release or guard overrun.
struct LoadedHost {
    LoadedHost() { module = host::Module::load(host, host::Module::default_path(), &error); }
    ~LoadedHost() {
        module.reset();
        EXPECT_THAT(host.finish(), ::testing::IsEmpty());
    }
    LoadedHost(const LoadedHost &) = delete;
    LoadedHost &operator=(const LoadedHost &) = delete;

    host::Host host;
    std::string error;
    std::unique_ptr<host::Module> module;
};

// No package of the host holds an entry.
inline void expect_packages_empty(host::Host &h) {
    if (!h.has_control_block()) return;
    for (package *p = h.control_block().record.packages; p; p = p->next) {
        EXPECT_EQ(p->first_entry, nullptr);
    }
}

// A fixture for a routine that appends one kind of entry.
template <typename Entry> class InsertTest : public ModuleTest {
protected:
    CallResult call(const std::string &routine, const std::vector<Arg> &args, uint8_t mode = 0) {
        CallResult r = module->call(routine, args, mode);
        EXPECT_FALSE(r.refused) << r.refusal;
        return r;
    }

    const Entry &last_entry(package *pkg) {
        auto entries = host::entries_of(pkg);
        EXPECT_FALSE(entries.empty());
        return host::as<Entry>(entries.back());
    }
    const Entry &last_entry() { return last_entry(host.find_package(1)); }
};

inline std::string text(const char *p, int32_t len) { return host::text_of(p, len); }

// A character argument a few blanks wider than its text, as a program's
// fixed-length variable would be.
inline Arg padded(const std::string &s, int blanks = 3) {
    return Arg::chars(s, static_cast<int>(s.size()) + blanks);
}

// A property list and its values, as the trailing arguments of a call.
inline std::vector<Arg> property_args(const std::string &list, const std::vector<std::string> &values) {
    std::vector<Arg> args = {padded(list)};
    for (const auto &v : values) args.push_back(padded(v, 2));
    return args;
}

// A call of the default arguments with these properties, for call types
// that keep the trailing arguments in `rest`.
template <typename Call>
Call with_properties(const std::string &list, const std::vector<std::string> &values) {
    Call c;
    c.rest = property_args(list, values);
    return c;
}

}  // namespace tvx::test
