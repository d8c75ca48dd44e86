// The module keeps nothing of its own between calls: its writable data (the
// .data and .bss of the shared object, the writable sections of the DLL) is
// the same after every routine, on its success and its failure paths, as it
// was right after load and registration.
#ifdef _WIN32
#include <windows.h>
#else
#include <elf.h>
#include <link.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/runner.h"

namespace tvx::run {
namespace {

struct Region {
    std::string name;
    const uint8_t *start = nullptr;
    size_t size = 0;
};

#ifdef _WIN32
// Every section of the loaded DLL that may be written.
std::vector<Region> writable_regions(const void *inside) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(inside, &info, sizeof info) != sizeof info) return {};
    const auto *base = static_cast<const uint8_t *>(info.AllocationBase);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    std::vector<Region> regions;
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0) continue;
        regions.push_back({std::string(reinterpret_cast<const char *>(section->Name),
                                       strnlen(reinterpret_cast<const char *>(section->Name), 8)),
                           base + section->VirtualAddress, section->Misc.VirtualSize});
    }
    return regions;
}
#else
// .data and .bss of the loaded object, found from its file's section headers.
std::vector<Region> writable_regions(const void *inside) {
    struct Found {
        uintptr_t inside;
        std::string path;
        uintptr_t base = 0;
        bool found = false;
    } found{reinterpret_cast<uintptr_t>(inside), {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            auto &f = *static_cast<Found *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto &ph = info->dlpi_phdr[i];
                const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && f.inside >= from && f.inside < from + ph.p_memsz) {
                    f.path = info->dlpi_name;
                    f.base = info->dlpi_addr;
                    f.found = true;
                    return 1;
                }
            }
            return 0;
        },
        &found);
    if (!found.found) return {};
    std::ifstream in(found.path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf32_Ehdr)) return {};
    Elf32_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    std::vector<Elf32_Shdr> sections(eh.e_shnum);
    if (eh.e_shoff + sections.size() * sizeof(Elf32_Shdr) > file.size() || eh.e_shstrndx >= eh.e_shnum)
        return {};
    std::memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(Elf32_Shdr));
    const char *names = file.data() + sections[eh.e_shstrndx].sh_offset;
    std::vector<Region> regions;
    for (const Elf32_Shdr &sh : sections) {
        const std::string name = names + sh.sh_name;
        if (name != ".data" && name != ".bss") continue;
        regions.push_back(
            {name, reinterpret_cast<const uint8_t *>(found.base + sh.sh_addr), sh.sh_size});
    }
    return regions;
}
#endif

// Under AddressSanitizer the module's data holds the redzones it puts
// between globals; reading them is the point here, so these reads are not
// instrumented.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_RAW_READ __attribute__((no_sanitize("address")))
#endif
#endif
#if !defined(TVX_RAW_READ) && defined(__SANITIZE_ADDRESS__)
#define TVX_RAW_READ __attribute__((no_sanitize("address")))
#endif
#ifndef TVX_RAW_READ
#define TVX_RAW_READ
#endif

TVX_RAW_READ uint8_t raw_byte(const uint8_t *p) { return *static_cast<const volatile uint8_t *>(p); }

struct Snapshot {
    std::vector<Region> regions;
    std::vector<std::vector<uint8_t>> bytes;

    explicit Snapshot(const void *inside) : regions(writable_regions(inside)) {
        for (const Region &r : regions) {
            std::vector<uint8_t> copy(r.size);
            for (size_t at = 0; at < r.size; ++at) copy[at] = raw_byte(r.start + at);
            bytes.push_back(std::move(copy));
        }
    }
    // The first changed byte of each region that changed.
    std::vector<std::string> changes() const {
        std::vector<std::string> found;
        for (size_t i = 0; i < regions.size(); ++i) {
            const Region &r = regions[i];
            for (size_t at = 0; at < r.size; ++at) {
                if (raw_byte(r.start + at) == bytes[i][at]) continue;
                found.push_back(r.name + "+" + std::to_string(at));
                break;
            }
        }
        return found;
    }
};

std::string read_example(const std::string &name) {
    std::ifstream in(std::string(TVX_EXAMPLES_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The script as written, then once with each call's k-th allocation failing
// (k = 1..4), and all of it again in mode x: every routine's success path,
// its argument errors and its allocation failures.
std::vector<Script> variants(const Script &script) {
    std::vector<Script> out{script};
    for (size_t i = 0; i < script.statements.size(); ++i) {
        if (script.statements[i].kind != Statement::Kind::call) continue;
        for (int k = 1; k <= 4; ++k) {
            Script failing = script;
            Statement fail;
            fail.kind = Statement::Kind::fail;
            fail.allocation = k;
            failing.statements.insert(failing.statements.begin() + static_cast<long>(i), fail);
            out.push_back(std::move(failing));
        }
    }
    const size_t plain = out.size();
    for (size_t i = 0; i < plain; ++i) {
        Script x = out[i];
        Statement mode;
        mode.kind = Statement::Kind::mode;
        mode.mode = 'x';
        x.statements.insert(x.statements.begin(), mode);
        out.push_back(std::move(x));
    }
    return out;
}

TEST(WritableData, UnchangedByEveryRoutineOnEveryPath) {
#ifdef TVX_COVERAGE_BUILD
    GTEST_SKIP() << "the coverage counters live in the module's writable data";
#endif
    host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    int variant = 0;
    for (const char *example : {"tour.call", "failures.call"}) {
        const Script parsed = parse_script(example, read_example(example));
        for (const Script &script : variants(parsed)) {
            host::Host host;
            std::string error;
            auto module = host::Module::load(host, host::Module::default_path(), &error);
            ASSERT_TRUE(module) << error;
            const Snapshot snapshot(module->image());
            ASSERT_FALSE(snapshot.regions.empty());
            std::ostringstream out;
            Runner runner(host, *module, Options{}, out);
            runner.check(script);
            runner.run(script);
            EXPECT_TRUE(host.faults().empty()) << host.faults().front();
            const auto changed = snapshot.changes();
            EXPECT_TRUE(changed.empty()) << example << " variant " << variant << ": " << changed.front();
            ++variant;
        }
    }
}

}  // namespace
}  // namespace tvx::run
