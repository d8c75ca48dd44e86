// The no-access pages of host/placement.h, from the system's page calls.
#include "host/placement.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tvx::host {

namespace {

size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// What each placement holds, by the address of its data, for the fault report.
struct Placed {
    uintptr_t first_page;
    uintptr_t end;
    char name[64];
};
std::map<uintptr_t, Placed> &placed() {
    static std::map<uintptr_t, Placed> all;
    return all;
}

}  // namespace

PlacedBytes::PlacedBytes(size_t size, PageEdge edge, const std::string &name) : size_(size) {
    const size_t page = page_size();
    const size_t data_pages = (size + page - 1) / page + (size == 0 ? 1 : 0);
    span_ = (data_pages + 2) * page;
#if defined(_WIN32)
    base_ = VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (base_ == nullptr) throw std::bad_alloc();
    DWORD old = 0;
    VirtualProtect(static_cast<uint8_t *>(base_) + page, data_pages * page, PAGE_READWRITE, &old);
#else
    base_ = mmap(nullptr, span_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) {
        base_ = nullptr;
        throw std::bad_alloc();
    }
    mprotect(static_cast<uint8_t *>(base_) + page, data_pages * page, PROT_READ | PROT_WRITE);
#endif
    uint8_t *first = static_cast<uint8_t *>(base_) + page;
    data_ = edge == PageEdge::start ? first : first + data_pages * page - size;
    Placed p{reinterpret_cast<uintptr_t>(base_), reinterpret_cast<uintptr_t>(base_) + span_, {}};
    std::snprintf(p.name, sizeof p.name, "%s", name.c_str());
    placed()[reinterpret_cast<uintptr_t>(base_)] = p;
}

PlacedBytes::~PlacedBytes() {
    if (base_ == nullptr) return;
    placed().erase(reinterpret_cast<uintptr_t>(base_));
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, span_);
#endif
}

PlacedBytes::PlacedBytes(PlacedBytes &&other) noexcept
    : base_(other.base_), span_(other.span_), data_(other.data_), size_(other.size_) {
    other.base_ = nullptr;
}

PlacedBytes &PlacedBytes::operator=(PlacedBytes &&other) noexcept {
    if (this != &other) {
        this->~PlacedBytes();
        new (this) PlacedBytes(std::move(other));
    }
    return *this;
}

#if defined(_WIN32)
void report_page_edge_faults() {}
#else
namespace {

void on_fault(int, siginfo_t *info, void *) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    auto &all = placed();
    auto it = all.upper_bound(at);
    if (it != all.begin()) {
        --it;
        if (at < it->second.end) {
            char line[160];
            const int n = std::snprintf(line, sizeof line,
                                        "host fault: the module read a no-access page beside %s\n",
                                        it->second.name);
            if (n > 0) (void)!write(2, line, static_cast<size_t>(n));
        }
    }
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
}

}  // namespace

void report_page_edge_faults() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_fault;
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
    });
}
#endif

}  // namespace tvx::host
