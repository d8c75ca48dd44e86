// Throughput of the module as the host drives it: inserts per second of a
// library member with texts, with and without transcoding, and the cost of
// measuring blank-padded values. Run by hand:
//   build/x86-linux/bench/tavelnix-bench [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/text.h"

using namespace tvx::host;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bench_inserts(int iterations, uint8_t transcode_mode, const char *label) {
    Host host;
    std::string error;
    auto module = Module::load(host, Module::default_path(), &error);
    if (!module) {
        std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
        std::exit(1);
    }
    host.control_block().record.transcode_mode = transcode_mode;
    // The frame is built once, as a host would keep it for a call in a
    // loop, so that the time is the module's own.
    struct Text {
        std::string bytes;
        char_arg arg;
    };
    auto padded = [](std::string s, size_t width) {
        s.resize(width, ' ');
        return s;
    };
    std::vector<Text> texts = {{padded("REFLIB", 8), {}},
                               {padded("SCORES", 32), {}},
                               {padded("a description\nover two lines", 200), {}},
                               {padded("name=value", 200), {}}};
    for (Text &t : texts) t.arg = {0, static_cast<uint16_t>(t.bytes.size()), t.bytes.data()};
    double id = 1, rc = 0;
    alignas(8) unsigned char frame_bytes[sizeof(call_frame) + 6 * sizeof(arg_slot)] = {};
    auto *frame = reinterpret_cast<call_frame *>(frame_bytes);
    frame->task = &host.main_task().record;
    frame->arg_count = 6;
    *frame_slot(frame, 1) = {arg_numeric, &id};
    for (int k = 0; k < 4; ++k) *frame_slot(frame, k + 2) = {arg_character, &texts[k].arg};
    *frame_slot(frame, 6) = {arg_numeric, &rc};
    routine_fn insert = module->entry(module->slot_of("INSERT_MDDB"));
    // Fresh packages now and then keep the tail walk from dominating.
    const int per_package = 64;
    double total = 0;
    for (int done = 0; done < iterations; done += per_package) {
        package *pkg = host.add_package(1);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < per_package; ++i) insert(frame);
        total += seconds_since(start);
        host.release_package(pkg);
    }
    std::printf("%-36s %10.0f calls/s  (%.0f ns per call)\n", label, iterations / total,
                total / iterations * 1e9);
    if (rc != 0) std::fprintf(stderr, "a call failed: rc %.0f\n", rc);
}

void bench_wzstrip(int iterations) {
    std::string padded = "value" + std::string(32763, ' ');
    uint64_t sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        sum += tvx::wzstrip(padded.data(), static_cast<uint32_t>(padded.size()));
    }
    double t = seconds_since(start);
    std::printf("%-36s %10.2f GB/s  (check %llu)\n", "wzstrip over 32 KiB of padding",
                static_cast<double>(padded.size()) * iterations / t / 1e9,
                static_cast<unsigned long long>(sum));
}

}  // namespace

int main(int argc, char **argv) {
    int iterations = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (iterations < 64) iterations = 64;
    bench_inserts(iterations, 0, "INSERT_MDDB with two texts");
    bench_inserts(iterations, 'x', "INSERT_MDDB, transcoding both texts");
    bench_wzstrip(iterations / 10);
    return 0;
}
