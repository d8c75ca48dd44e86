// Failing every allocation of one call in turn. Each failure runs on a fresh
// host so that the call meets an empty scratch buffer and makes every
// request it can; a warm-up call first makes the task's message record, so
// that every planned failure lands in the routine itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

namespace tvx::test {

struct Sweep {
    std::string routine;
    std::vector<host::Arg> args;  // the first is the package identifier
    uint8_t mode = 0;
    // Runs on each fresh host before the warm-up call.
    std::function<void(host::Host &, host::Module &)> arrange;
    // What a failure may report; empty: an entry, a text copy or its shrink.
    std::vector<uint32_t> statuses;
    // Blocks a failure may leave in what it had already appended.
    std::function<size_t(host::Host &)> kept_blocks;
    // Checks what a failure leaves (default: no package gained or lost an
    // entry); request is the failing request, from 1.
    std::function<void(host::Host &, int request, uint32_t status)> after_failure;
    std::function<void(host::Host &)> after_success;
    int most = 100;  // requests beyond this mean the sweep never ends
};

// The statuses of failing request 1, 2, ... in order, up to the first call
// that made no failing request; that call must succeed and add one entry.
std::vector<uint32_t> sweep_allocation_failures(const Sweep &sweep);

// A sweep of a call into package 1, with a transcoder that rewrites every
// text so that mode x copies all it can.
Sweep sweep_on_package_one(std::string routine, std::vector<host::Arg> args, uint8_t mode);

}  // namespace tvx::test
