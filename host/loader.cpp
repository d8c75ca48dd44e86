// Loading the module as the host does: open the library, hand it the host
// context, read its image information and register its routines, refusing
// a module whose records the host would not accept.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/module_file.h"
#include "host/native_text.h"

namespace tvx::host {

namespace {

// The loader searches its own folders for a bare name; the host loads the
// file it was given, so every name is made a path first.
std::string as_path(const std::string &path) {
#ifdef _WIN32
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(native_path(path), ec);
    return ec ? path : utf8_path(absolute);
#else
    return path.find('/') == std::string::npos ? "./" + path : path;
#endif
}

void *open_library(const std::string &given, std::string *why) {
    const std::string path = as_path(given);
#ifdef _WIN32
    HMODULE h = LoadLibraryW(wide_text(path).c_str());
    if (h == nullptr) *why = "cannot load " + given + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void *>(h);
#else
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) *why = std::string("cannot load ") + given + ": " + dlerror();
    return h;
#endif
}

void *library_symbol(void *handle, const char *name) {
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void close_library(void *handle) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

// How many bytes of the loaded image can be read from a pointer on (0 when
// the pointer is not in it), for the trace's names. `inside` is any address
// in the image, here its entry point.
std::function<size_t(const void *)> image_probe(void *handle, const void *inside) {
#ifdef _WIN32
    (void)inside;
    // A module's handle is the base address of its mapping, so comparing AllocationBase with it
    // tells whether p lies in this image. One query covers one run of pages with the same
    // attributes, and the count stops at the end of that run even when the image goes on.
    return [handle](const void *p) -> size_t {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(p, &info, sizeof info) != sizeof info) return 0;
        if (info.AllocationBase != handle || info.State != MEM_COMMIT) return 0;
        if ((info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return 0;
        return static_cast<size_t>(static_cast<const char *>(info.BaseAddress) + info.RegionSize -
                                   static_cast<const char *>(p));
    };
#else
    (void)handle;
    // dl_iterate_phdr takes a plain function pointer, so the callback can capture nothing and
    // reaches this record through its data argument.
    struct Search {
        uintptr_t inside;
        std::vector<std::pair<uintptr_t, uintptr_t>> segments;
    } search{reinterpret_cast<uintptr_t>(inside), {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            auto &s = *static_cast<Search *>(data);
            // Collected before the object is known to be the right one, since the segment that
            // holds `inside` may come after others that belong in the list too.
            std::vector<std::pair<uintptr_t, uintptr_t>> loads;
            bool holds = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
                loads.emplace_back(from, from + ph.p_memsz);
                holds = holds || (s.inside >= from && s.inside < from + ph.p_memsz);
            }
            // 0 moves the walk on to the next loaded object; the 1 below ends it once the image is
            // found.
            if (!holds) return 0;
            s.segments = std::move(loads);
            return 1;
        },
        &search);
    // The lambda owns the segment list, so a query needs no new walk. The addresses mean something
    // only while the library stays loaded. With a segment from 0x1000 to 0x1800, p at 0x17f0 gives
    // 16, and p at 0x1800 is already outside it.
    return [segments = std::move(search.segments)](const void *p) -> size_t {
        const auto at = reinterpret_cast<uintptr_t>(p);
        for (const auto &[from, to] : segments)
            if (at >= from && at < to) return to - at;
        return 0;
    };
#endif
}

// The library's file name without folders and extension: the name the
// module record must carry.
std::string stem_of(const std::string &path) {
    // Both kinds of slash count on either platform, and the name is cut at its first dot, not its
    // last: "lib/tvx.so.1" gives "tvx".
    const size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

// What the host accepts in a routine table entry; empty when all is well.
std::string check_descriptor(const routine_descriptor &d) {
    const std::string name = routine_name(d);
    // A name as long as the field has no room left for its NUL. Past this check at least one
    // padding byte remains for the loop below to test.
    if (name.empty() || name.size() == sizeof d.name) return "a routine name is empty or unterminated";
    for (size_t i = name.size(); i < sizeof d.name; ++i)
        if (d.name[i] != 0) return name + ": name not padded with NUL bytes";
    for (char c : name)
        if (!(std::isupper(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return name + ": name not in upper case";
    if (d.field_66 != 0x42) return name + ": descriptor field at 28 is not 0x42";
    if (d.field_one != 1) return name + ": descriptor field at 32 is not 1";
    // A maximum of 0 is exempt from the comparison, whatever the minimum is.
    if (d.max_args != 0 && d.max_args < d.min_args) return name + ": maximum below minimum";
    // Each position takes three bits, so ten positions fill bits 0 to 29, and a bit set above them
    // is refused.
    if ((d.arg_kinds >> (3 * kind_positions)) != 0) return name + ": kind mask beyond ten positions";
    // Codes must run from position 1 without a gap: two codes followed by zeros pass, while code,
    // zero, code is refused at position 3. A mask of 0 passes as having no codes.
    bool ended = false;
    for (int32_t k = 1; k <= static_cast<int32_t>(kind_positions); ++k) {
        const uint32_t code = kind_at(d.arg_kinds, k);
        if (code == 0) {
            ended = true;
            continue;
        }
        if (ended) return name + ": kind code after the end of the codes";
        if (code != kind_numeric && code != kind_character && code != kind_any_input && code != kind_rc)
            return name + ": unknown kind code " + std::to_string(code) + " at position " +
                   std::to_string(k);
    }
    return {};
}

const void *take_result(Host &host, registration_fn handler, int32_t request, uint32_t size,
                        std::string *why) {
    void *block = reinterpret_cast<void *>(static_cast<uintptr_t>(
        host.enter_module("the registration handler", reinterpret_cast<const void *>(handler),
                          {static_cast<uint32_t>(request)})));
    const std::string what = "registration request " + std::to_string(request);
    if (block == nullptr) {
        *why = what + " returned null";
        return nullptr;
    }
    const std::optional<uint32_t> held = host.allocator().size_of(block);
    if (!held) {
        *why = what + " returned a block that is not the host allocator's";
        return nullptr;
    }
    host.keep_block(block, *held);
    if (*held != size) {
        *why = what + " returned " + std::to_string(*held) + " bytes, not " + std::to_string(size);
        return nullptr;
    }
    return block;
}

// Returns the first problem in table order. check_descriptor comes before the set and accepts no
// lower-case letters, so an exact comparison of names is enough to find two that a caller could
// not tell apart by case.
std::string check_table(const routine_descriptor *table, int32_t count) {
    std::set<std::string> seen;
    for (int32_t i = 0; i < count; ++i) {
        std::string problem = check_descriptor(table[i]);
        if (!problem.empty()) return problem;
        if (!seen.insert(routine_name(table[i])).second)
            return "routine " + routine_name(table[i]) + " registered twice";
    }
    return {};
}

}  // namespace

std::unique_ptr<Module> Module::load(Host &host, const std::string &path, std::string *error) {
    std::unique_ptr<Module> m(new Module());
    m->host_ = &host;
    mcn_main_fn mcn_main = nullptr;
    std::string why = m->open(path, &mcn_main);
    // A failed open also goes through finish_load, with its reason in `why`, so both ways of
    // loading report and clean up in one place.
    return finish_load(std::move(m), mcn_main, path, std::move(why), error);
}

// Here the module's code is already in the process: no file is checked and no library is opened.
// `name` takes the place of the path and is used for the comparison with the module record's name.
std::unique_ptr<Module> Module::load_linked(Host &host, Exports exports, const std::string &name,
                                            std::string *error) {
    // The exports come in a record: a function type's calling convention
    // may mangle differently from one unit to the next.
    std::unique_ptr<Module> m(new Module());
    m->host_ = &host;
    m->tkvercn1_ = exports.tkvercn1;
    std::string why;
    if (exports.mcn_main == nullptr || exports.tkvercn1 == nullptr)
        why = "no mcn_main or tkvercn1 given";
    return finish_load(std::move(m), exports.mcn_main, name, std::move(why), error);
}

std::unique_ptr<Module> Module::finish_load(std::unique_ptr<Module> m, mcn_main_fn mcn_main,
                                            const std::string &path, std::string why,
                                            std::string *error) {
    // A step runs only while `why` is empty, so the first failure is the one reported. On failure
    // `m` is destroyed on return, and its destructor undoes what the earlier steps set up. `error`
    // may be null, and the reason is then dropped.
    if (why.empty()) why = m->start(mcn_main, path);
    if (why.empty()) why = m->register_routines();
    if (why.empty()) return m;
    if (error != nullptr) *error = why;
    return nullptr;
}

// The file checked as the loader would map it (a file cut short or with
// damaged headers takes the loader down instead of failing), then the
// library and its two exports.
std::string Module::open(const std::string &path, mcn_main_fn *mcn_main) {
    std::string why = check_module_file(path);
    if (!why.empty()) return why;
    // Kept in the member at once, so that ~Module closes the library even when an export turns out
    // to be missing.
    handle_ = open_library(path, &why);
    if (handle_ == nullptr) return why;
    *mcn_main = reinterpret_cast<mcn_main_fn>(library_symbol(handle_, "mcn_main"));
    tkvercn1_ = reinterpret_cast<tkvercn1_fn>(library_symbol(handle_, "tkvercn1"));
    if (*mcn_main == nullptr || tkvercn1_ == nullptr)
        return path + " does not export mcn_main and tkvercn1";
    return {};
}

// mcn_main with the host context, and the image information and module
// record it answers with.
std::string Module::start(mcn_main_fn mcn_main, const std::string &path) {
    host_->set_image_probe(image_probe(handle_, reinterpret_cast<const void *>(mcn_main)));
    host_->sync_settings();
    const auto *image = reinterpret_cast<const image_information *>(static_cast<uintptr_t>(
        host_->enter_module("mcn_main", reinterpret_cast<const void *>(mcn_main),
                            {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host_->context())), 0})));
    if (image == nullptr) return "mcn_main returned null";
    static const char marker[24] = TVX_IMAGE_MARKER;
    if (std::memcmp(image->marker, marker, sizeof marker) != 0)
        return "the image-information marker is missing";
    if (image->eight != 8) return "the image-information field at 28 is not 8";
    if (image->module_field != &image->module)
        return "the image-information field at 84 does not point at the module field";
    image_ = image;

    const module_record *record = image->module;
    if (record == nullptr) return "the image information has no module record";
    const std::string stem = stem_of(path);
    if (std::string(record->name, sizeof record->name) != stem.substr(0, sizeof record->name))
        return "the module record does not carry the library's name " + stem;
    if (record->handler == nullptr) return "the module record has no registration handler";
    return {};
}

// The two registration requests: the routine table, then the entry points.
std::string Module::register_routines() {
    std::string why;
    const registration_fn handler = image_->module->handler;
    const auto *names = static_cast<const names_result *>(
        take_result(*host_, handler, request_names, sizeof(names_result), &why));
    if (names == nullptr) return why;
    // Tested before the table is walked, since this count bounds both the walk in check_table and
    // the loop over the entry points.
    if (names->count != ::routine_count)
        return "the module registers " + std::to_string(names->count) + " routines, not " +
               std::to_string(::routine_count);
    if (names->table == nullptr) return "the names result has no routine table";
    // The pointer is borrowed, not copied: slot_of goes on reading the module's own table through
    // it.
    table_ = names->table;
    count_ = names->count;
    why = check_table(table_, count_);
    if (!why.empty()) return why;

    const auto *entries = static_cast<const entry_points_result *>(
        take_result(*host_, handler, request_entry_points, sizeof(entry_points_result), &why));
    if (entries == nullptr) return why;
    if (entries->zero != 0) return "the entry-point result does not begin with 0";
    // Filled in table order, so a slot found by slot_of indexes table_ and entries_ alike. One
    // null entry point fails the whole load.
    for (int32_t i = 0; i < count_; ++i) {
        if (entries->entry[i] == nullptr) return "no entry point for " + routine_name(table_[i]);
        entries_.push_back(entries->entry[i]);
    }
    return {};
}

Module::~Module() {
    // A host that is gone has no probe left to clear.
    if (host_ != nullptr && Host::active() == host_) host_->set_image_probe({});
    // Closed only after the probe has been dealt with, since unloading makes the image's addresses
    // invalid. A module from load_linked opened no library and has nothing to close.
    if (handle_ != nullptr) close_library(handle_);
}

int32_t Module::version(uint32_t out[version_vector_words]) {
    return static_cast<int32_t>(
        host_->enter_module("tkvercn1", reinterpret_cast<const void *>(tkvercn1_),
                            {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out))}));
}

const module_record *Module::record() const { return image_ != nullptr ? image_->module : nullptr; }

// Null for a slot outside the table, so the -1 that slot_of returns for an unknown name can be
// passed straight in.
routine_fn Module::entry(int slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < entries_.size() ? entries_[static_cast<size_t>(slot)]
                                                                    : nullptr;
}

// Finds a name whatever its case. Only the caller's letters are folded, which is enough because
// check_table let no lower-case name in; it also refused duplicates, so the first match is the
// only one.
int Module::slot_of(const std::string &name) const {
    for (int32_t i = 0; i < count_; ++i) {
        const std::string known = routine_name(table_[i]);
        // Equal lengths are needed before the loop below, which indexes both strings with the same
        // j.
        if (known.size() != name.size()) continue;
        bool same = true;
        for (size_t j = 0; same && j < known.size(); ++j)
            same = std::toupper(static_cast<unsigned char>(name[j])) ==
                   static_cast<unsigned char>(known[j]);
        if (same) return i;
    }
    return -1;
}

registration_fn Module::handler() const {
    const module_record *r = record();
    return r != nullptr ? r->handler : nullptr;
}

}  // namespace tvx::host
