// A folder of the test's own under the temporary folder, made fresh: two
// runs of the suite at once (two presets, two checkouts, two users) never
// share one, so neither removes or rewrites the other's files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

inline std::string own_scratch_folder(const std::string &prefix) {
    namespace fs = std::filesystem;
    std::random_device seed;
    for (;;) {
        const fs::path dir = fs::path(::testing::TempDir()) / (prefix + "-" + std::to_string(seed()));
        if (fs::create_directories(dir)) return dir.string();
    }
}
