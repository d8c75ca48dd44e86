// The stand-in host: everything the module reaches through host_context,
// made strict where the real host is strict and observable where tests need
// to look. One Host is active at a time; the service routines find it
// through Host::active().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/placement.h"
#include "tavelnix/call_frame.h"
#include "tavelnix/host_records.h"
#include "tavelnix/host_services.h"
#include "tavelnix/instance_records.h"
#include "tavelnix/module_records.h"
#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx::host {

class Host;
struct EntryRelease;  // host/packages.cpp: the release rules of an entry's blocks

// Statuses the stand-in host's own services return. Group 16 is the host's.
enum : uint32_t {
    host_status_unassigned = 0x80008001,  // a vector slot that offers no service
    host_status_no_memory = 0x80008005,   // host_realloc could not allocate
    host_status_bad_block = 0x80008009,   // host_realloc: not a live block of that size
    host_status_bad_handle =
        0x8000800a,  // a task, directory, allocator or file reference the host never made
    host_status_unknown_option = 0x80008057,
    host_status_bad_name = 0x80008888,
    // What host_find_gcb answers for a missing block: the not-found status with
    // two host flag bits set, which the module must mask off before comparing.
    host_status_gcb_not_found_flagged = host_status_gcb_not_found | 0x20400000u,
};

// Counts every allocation request across all allocators of one host (and
// every host_realloc that has to allocate) and makes the chosen ones fail.
class FaultPlan {
public:
    // Setting a plan (or clearing it) restarts both counts, so after one
    // operation requests() is what that operation asked for.
    void fail_nth(int k);   // only the k-th request from now fails
    void fail_from(int k);  // the k-th and every later request fail
    void clear();
    // Counts one request and says whether it is to fail.
    bool next_fails();
    int requests() const { return requests_; }
    int injected() const { return injected_; }

private:
    int requests_ = 0;
    int injected_ = 0;
    int first_ = 0;  // 0: no failure planned
    bool keep_failing_ = false;
};

// One operation on an allocator, in the order the host saw them.
struct AllocatorEvent {
    enum class Op { allocate, release };
    Op op = Op::allocate;
    std::string owner;
    const void *block = nullptr;  // null for a failed allocation
    uint32_t size = 0;
    uint32_t flag = 0;
    bool failed = false;  // allocation refused (planned failure) or release refused
    // The block's place in the host-wide allocation order (Allocator::Block::number);
    // 0 when there is no block: a refused allocation or a refused release.
    uint64_t number = 0;
    // A refused release: the stable name of the address given (while the host names).
    std::string refused_name;
    // From the counter the host shares with ServiceCall::sequence: the two
    // logs are kept apart, and this is what puts them back in one order.
    uint64_t sequence = 0;
};

// An allocator object. Its first member is the host_allocator the module
// sees, so a host_allocator * handed out is also an Allocator *.
class Allocator {
public:
    struct Block {
        uint32_t size;
        uint32_t flag;
        uint64_t serial;
        uint64_t number;           // the host-wide allocation order, what a trace calls it (b<number>)
        bool page_fenced = false;  // ends right before a no-access page, which guards it
    };

    Allocator(Host &host, std::string owner);
    ~Allocator();
    Allocator(const Allocator &) = delete;
    Allocator &operator=(const Allocator &) = delete;

    host_allocator *ops() { return &ops_; }
    static Allocator *from(host_allocator *ops);

    // The operations, also used by the host itself. allocate counts against
    // the host's FaultPlan; allocate_unplanned is for the host's own set-up
    // (packages, file references) that a planned failure must not hit.
    void *allocate(uint32_t size, uint32_t flag);
    void *allocate_unplanned(uint32_t size, uint32_t flag);
    // false when the release is refused (unknown block, wrong size); the
    // fault is recorded on the host.
    bool release(void *block, uint32_t size, uint32_t flag);

    const std::string &owner() const { return owner_; }
    const std::map<const void *, Block> &live() const { return live_; }
    bool owns(const void *block) const { return live_.count(block) != 0; }
    std::optional<uint32_t> size_of(const void *block) const;
    size_t live_count() const { return live_.size(); }
    uint64_t live_bytes() const;
    uint64_t allocation_count() const { return allocations_; }
    // The live block that holds `p` (or ends right at it), with its start.
    const Block *block_at(const void *p, const void **start) const;
    // Checks the guard bytes of every live block; records faults.
    void check_guards();
    // Checks the guards of the blocks allocated since the last check that are
    // still live (a release checks its block itself).
    void check_touched();
    // Checks one block's guard when it is a live block of this allocator.
    void check_block(const void *block);
    // Lean: blocks from now on are the system's own, with no guard, no record
    // and no event; blocks made before stay accounted. For benchmarks only.
    // A lean block released with its size waits for the next request of
    // exactly that size, so a request costs the same whatever came before
    // (a module and its baseline compare from the same heap state).
    void set_lean(bool on) { lean_ = on; }
    // Releases everything still live, recording each block as a leak.
    void release_all_as_leaks();

private:
    host_allocator ops_;  // must stay the first member
    Host &host_;
    std::string owner_;
    std::map<const void *, Block> live_;
    uint64_t serial_ = 0;

    AllocatorEvent event(AllocatorEvent::Op op, const void *block, uint32_t size, uint32_t flag,
                         bool failed) const;
    uint64_t allocations_ = 0;
    bool lean_ = false;
    std::vector<const void *> touched_;  // allocated since the last check
    // Lean blocks released, by exact size (sizes below lean_sizes only).
    static constexpr uint32_t lean_sizes = 4096;
    // Where every lean block starts: on a cache line.
    static constexpr size_t lean_alignment = 64;
    std::vector<std::vector<void *>> lean_free_;

    void check_guard(const void *block, const Block &info);
    // Blocks placed as HostSettings::block_placement asks: against a
    // no-access page, or at 16n+4 inside a larger heap block (its start).
    std::map<const void *, PlacedBytes> placed_;
    std::map<const void *, void *> offset_blocks_;
    void *place_block(uint32_t size, bool *page_fenced);
    void free_block(const void *block, const Block &info);
};

// A host task: its record, allocator, slot array and directory record.
struct Task {
    host_task record{};
    std::unique_ptr<Allocator> allocator;
    std::vector<void *> slots;  // at least 64 words
    task_directory directory{};

    instance_state *instance() const { return static_cast<instance_state *>(slots[instance_slot]); }
};

// A package the host made; the record is what the module sees.
struct Package {
    package *record = nullptr;
};

// What a transcoder does to a NUL-terminated text in place.
enum class TranscodeMode {
    utf8_to_latin1,    // two-byte UTF-8 sequences of U+0080..U+00FF become one byte; result
                       // nonzero only when something was rewritten
    always_rewrite,    // leaves the text as it is but reports a rewrite
    to_nothing,        // empties the text and reports a rewrite
    upper_case,        // a-z become A-Z; reports a rewrite
    never,             // reports no rewrite
    drops_terminator,  // overwrites the text's NUL (a faulty transcoder); reports a rewrite
};

struct Transcoder {
    TranscodeMode mode = TranscodeMode::utf8_to_latin1;
};

// The "_GCB_DMP" control block and what the host keeps around it.
struct ControlBlock {
    gcb_dmp record{};
    std::unique_ptr<Allocator> allocator;
    Transcoder transcoder;
    // The package add_package linked last: the host's own tail of the list,
    // which the module never sees. Trusted only while it still ends the list.
    package *last_added = nullptr;
};

// One call of a host service, as the host saw it.
struct ServiceCall {
    int component = 0;
    int routine = 0;
    std::string name;                    // e.g. "host_find_gcb"
    std::vector<uint32_t> args;          // every argument word in order
    std::vector<std::string> arg_names;  // the same words by stable name, while the host names
    std::vector<std::string> texts;      // texts the call carried (names, log pieces)
    int32_t result = 0;
    // Taken as the service is entered (Host::take_sequence), so what the
    // service allocates or releases itself (host_realloc) comes after it;
    // the processor-information query, which allocates nothing, takes it
    // when it is recorded.
    uint64_t sequence = 0;
};

// A record the host built for one call (the frame, an argument's value or
// text) that a trace names rather than shows by address.
struct NamedRecord {
    const void *start = nullptr;
    size_t size = 0;
    std::string name;
};

// The host's file reference record, as host_release_file expects it in the
// 28 bytes of a file entry (form 4). Made by Host::fill_file_reference.
struct FileReferenceRecord {
    uint32_t marker;  // file_reference_marker while it holds a block
    void *block;      // a block of the host allocator holding the name
    uint32_t size;
    char name[16];
};
static_assert(sizeof(FileReferenceRecord) == 28, "");
enum : uint32_t { file_reference_marker = 0x46524546 };

// The floating-point state a host sets before it enters the module.
struct FloatState {
    uint16_t x87_control = 0x037f;  // the processor's default: masked, 64-bit, to nearest
    uint32_t mxcsr = 0x1f80;        // the default: masked, to nearest, no flush-to-zero
};

// Where the host's allocators put their blocks.
enum class BlockPlacement {
    heap,      // the C library's heap, guard bytes behind each block
    offset4,   // at 4 past a 16-byte boundary, guard bytes behind
    page_end,  // the last byte right before a no-access page, which is the guard
};

// Knobs that make host services answer the way a test needs.
struct HostSettings {
    int32_t check_name_max = 32;         // host_check_name accepts 1..max letters, digits, '_'
    int32_t get_option_result = 0;       // host_get_option's result
    double year_cutoff = 1926;           // value written by host_get_option
    std::string short_name = "ZYMUSER";  // written by host_fill_name8, blank-padded to 8
    bool rdrand_reported = true;         // false: processor record says no RDRAND
    bool processor_record_null = false;
    uint32_t processor_status = 0;
    std::optional<uint32_t> find_gcb_status;  // overrides the status host_find_gcb returns
    bool find_gcb_leaves_null = false;        // host_find_gcb stores nothing
    bool collation_active = false;            // collation object with a nonzero flag byte
    // Hosts that offer less than the stand-in does by default.
    bool collation_holder_absent = false;  // host_context has no collation holder at all
    bool collation_flags_clear = false;    // the active collation object's flag byte is 0
    bool cpu_info_absent = false;          // host_context has no processor-information object
    bool cpu_info_query_absent = false;    // the object is there but offers no query
    // A faulty host_realloc: answers success but stores no block and keeps the old one.
    bool realloc_gives_no_block = false;
    // A transcoder whose text comes out longer: after its mode's rewrite it
    // appends this many '+' where the scratch buffer holds them and a NUL
    // (the interface allows a transcoded text longer than the value).
    uint32_t transcode_appends = 0;
    bool leave_slot_empty = false;  // host_set_instance does not store the record
    bool current_task_cell_present = true;
    // How the host enters the module (mcn_main, the registration handler,
    // each routine, tkvercn1 through Module::version): none, a plain call;
    // 0, 4, 8 or 12, through the trampoline of host/entry_call.cpp with the
    // stack pointer that far past a 16-byte boundary at the call, sentinels
    // in ebx, esi, edi and ebp, and a fault recorded for each register, the
    // stack pointer, the direction flag or the x87 stack not as cdecl keeps
    // them on return.
    std::optional<uint32_t> entry_alignment;
    // Set before every entry; a fault when the entry returns with another
    // x87 control word or MXCSR. None: the host's own state, checked the same.
    std::optional<FloatState> float_state;
    // Where the bytes of each character argument of a call go (PageEdge::end:
    // its last byte right before a no-access page; start: its first byte
    // right after one), and where the allocators put their blocks (the
    // scratch buffer among them). A read past either edge then faults, and
    // the host names the bytes it was placed for (host/placement.h).
    PageEdge text_placement = PageEdge::none;
    BlockPlacement block_placement = BlockPlacement::heap;
};

class Host {
public:
    Host();
    ~Host();  // releases packages (and their entries) and checks for leaks
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    static Host *active();

    // Calls an entry of the module with up to four argument words as the
    // settings say (entry_alignment, float_state), recording a fault for
    // anything the calling convention says it must keep and did not.
    uint32_t enter_module(const char *what, const void *entry, std::initializer_list<uint32_t> args);
    // Records a fault when a service of the host was entered with a stack
    // the host's compiler does not assume (Linux: 16 bytes); `frame_address`
    // is the service's own __builtin_frame_address(0).
    void check_service_alignment(const char *service, const void *frame_address) {
#if !defined(_WIN32)
        // Above the saved frame pointer lies the return address, then the
        // first argument: the word the caller placed at its 16-byte boundary.
        if ((reinterpret_cast<uintptr_t>(frame_address) + 8) % 16 != 0)
            report_misaligned_service(service, frame_address);
#else
        // A Windows host is promised 4 bytes only.
        (void)service;
        (void)frame_address;
#endif
    }
    void report_misaligned_service(const char *service, const void *frame_address);

    host_context *context() { return &context_; }
    HostSettings &settings() { return settings_; }
    FaultPlan &fault_plan() { return fault_plan_; }
    Allocator &allocator() { return *allocator_; }

    // Tasks. The main task exists from the start and is current.
    Task &main_task() { return *tasks_.front(); }
    Task &add_task();
    // Ends a task other than the main one: its instance state is released,
    // its allocator checked for leaks, and the main task becomes current if
    // the task was.
    void end_task(Task &task);
    // Through the current task cell when it is present, else through the
    // main task record's first word. While the cell is present the main
    // record's word keeps 1, so a module reading the wrong one is caught.
    void make_current(Task &task);
    Task &current_task();
    Task *find_task(const host_task *record);  // null when no task of this host
    Task *find_task_by_directory(const void *gcb_directory);
    // Puts the settings that live in host_context (collation, current task
    // cell) into effect; the loader and every call do it themselves.
    void sync_settings();

    // The control block; created on first use, removable to test not-found.
    ControlBlock &control_block();
    bool has_control_block() const { return control_block_ != nullptr; }
    void remove_control_block();

    // Packages, appended to the control block's list in order.
    package *add_package(int32_t id, const std::string &description = "",
                         const std::string &name_value = "");
    package *find_package(int32_t id);
    // Releases a package with all its entries as the host does (unlinks it).
    void release_package(package *pkg);
    // Releases one linked entry and everything it owns, by the host's own
    // reading of the ownership rules.
    void release_entry(package_entry *entry);
    // Hangs a property chain record (with its name and values) in front of
    // the entry's chain, from the control block allocator.
    property_record *add_property(package_entry *entry, const std::string &name,
                                  const std::vector<std::string> &values);
    // Makes a host file reference in the 28 bytes of a file entry; the host
    // releases it again through host_release_file.
    void fill_file_reference(uint8_t *file_reference, const std::string &name);
    // What host_release_file does; returns its status.
    int32_t release_file_reference(void *file_reference, uint32_t release_context);
    // The value the control block hands to host_release_file.
    static constexpr uint32_t release_context_value = 0x5ec0c7a1;

    // Observation.
    const std::vector<ServiceCall> &calls() const { return calls_; }
    std::vector<ServiceCall> calls_named(const std::string &name) const;
    size_t count_calls(const std::string &name) const;
    void clear_calls() { calls_.clear(); }
    // Stamps the call with the next sequence number unless it took one when
    // it was entered (see take_sequence).
    void record_call(ServiceCall call);
    // A sequence number for a service call as it starts, so that what the
    // service itself allocates comes after it in the merged order.
    uint64_t take_sequence() { return ++next_sequence_; }
    const std::vector<AllocatorEvent> &allocator_events() const { return allocator_events_; }
    void clear_allocator_events() { allocator_events_.clear(); }
    void record_allocator_event(AllocatorEvent event);

    // Stable names for the words a trace shows, the same in every run and
    // every build: a block by its place in the allocation order (b7, b7+12),
    // a host record by what it is (control_block, main_task.slots+148), a
    // record of the current call (frame+8, arg3, arg3.data+4), a pointer into
    // the module's image by the bytes there (image'_GCB_DMP'), a pointer into
    // the stack as stack; a word below 0x10000 as its number, anything else
    // in hex. Only while naming is on do service calls and refused releases
    // carry the names (it costs a lookup per word).
    void set_naming(bool on) { naming_ = on; }
    // Lean host mode, for benchmarks: from now on no service call, allocator
    // event or block is recorded and no guard is checked, so that what is
    // measured is the module. Strict (the default) everywhere else.
    void set_lean(bool on);
    bool lean() const { return lean_; }
    bool naming() const { return naming_; }
    std::string name_of(uint32_t word) const;
    std::string name_of(const void *p) const;
    // Set by the module while it is loaded: how many bytes of the image can be
    // read from `p` on (0 when `p` is not in it).
    void set_image_probe(std::function<size_t(const void *)> probe) { image_probe_ = std::move(probe); }
    // The records of the call being made and the innermost host frame around
    // it: the module's stack lies between that and the service naming a word.
    void enter_call(std::vector<NamedRecord> records, const void *stack_top);
    void leave_call();
    // The number the next block gets: every allocation of every allocator counts.
    uint64_t take_block_number() { return ++blocks_made_; }

    // What the module reported as a call's status: the last nonzero status it
    // asked host_status_message for or handed to host_report_status. Cleared
    // by enter_call.
    std::optional<uint32_t> reported_status() const { return reported_status_; }
    void note_reported_status(uint32_t status) {
        if (status != 0) reported_status_ = status;
    }

    // Accounting faults: bad releases, wrong sizes, guard overruns, leaks.
    const std::vector<std::string> &faults() const { return faults_; }
    void record_fault(const std::string &what);
    // Every bridge stub sets its component's used flag to 1 before it calls a
    // service; the host checks the flag as each service begins (and leaves
    // it, for whoever reads the array after the call).
    void check_used_flag(int component);
    void clear_faults() { faults_.clear(); }
    // Checks every allocator's guards; returns the faults found so far.
    const std::vector<std::string> &check();
    // The check after a routine call, in proportion to what the call touched:
    // the blocks allocated in it, and the blocks the host hands the module to
    // write (the scratch buffer, the tasks' instance states and message
    // records, the package `target` and the entries from the tail it had at
    // the last check on). Whenever the number of calls doubles, every guard
    // of every block instead, so that nothing goes unchecked for long.
    void check_call(const package *target);
    std::vector<Allocator *> allocators() const;
    Allocator *find_allocator(const host_allocator *ops);  // null when not this host's

    // Releases everything the host owns as it does at the end (packages and
    // entries, the scratch buffer, the registration results, every task's
    // instance state), then reports every block still live as a leak.
    // Returns all faults. The destructor runs it when a test has not; the
    // faults then go to the finish observer, or to stderr without one.
    const std::vector<std::string> &finish();
    static void set_finish_observer(std::function<void(const std::vector<std::string> &)> observer);

    // Host message text of a status (what host_status_message writes).
    static std::string message_text(uint32_t status);
    // The host's numeric form of a status (what host_status_to_rc returns).
    static int32_t status_to_rc(uint32_t status);

    // The three registration results and the module's tables as loaded.
    std::vector<void *> &kept_blocks() { return kept_blocks_; }
    // Keeps a registration result with its size for the release at the end.
    void keep_block(void *block, uint32_t size);

private:
    host_context context_{};
    HostSettings settings_;
    FaultPlan fault_plan_;
    std::unique_ptr<Allocator> allocator_;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::unique_ptr<ControlBlock> control_block_;
    std::vector<ServiceCall> calls_;
    std::vector<std::string> faults_;
    std::vector<void *> kept_blocks_;
    std::vector<AllocatorEvent> allocator_events_;
    uint64_t next_sequence_ = 0;  // one counter for both logs; clearing them does not restart it
    uint64_t blocks_made_ = 0;
    bool naming_ = false;
    bool lean_ = false;
    std::function<size_t(const void *)> image_probe_;
    std::vector<NamedRecord> call_records_;
    const void *stack_top_ = nullptr;
    std::optional<uint32_t> reported_status_;
    uint64_t calls_checked_ = 0;
    uint64_t entries_made_ = 0;
    // Each package's tail as the last check after a call saw it.
    std::map<const package *, const package_entry *> checked_tails_;
    uintptr_t current_task_word_ = current_task_is_main;
    // the rest (service vectors, collation, cpu info) lives in host.cpp
    struct Internals;
    std::unique_ptr<Internals> internals_;

    std::unique_ptr<Task> make_task(const std::string &owner);
    void release_instance_state(Task &task);
    void release_package_record(package *pkg);
    void dispose_entry_blocks(package_entry *entry);
    void release_header_blocks(const EntryRelease &release, package_entry *entry);
    void release_body_blocks(const EntryRelease &release, package_entry *entry);
    void free_property_chain(property_record *first);
    void release_control_block_contents();
    std::optional<std::string> record_name(uintptr_t p) const;
    std::optional<std::string> record_name(uintptr_t p, bool past_end) const;
};

// One argument of a call as the host builds it.
struct Arg {
    enum class Kind { number, missing, chars, rc, raw };
    Kind kind = Kind::number;
    double number = 0;
    std::string text;
    int width = -1;          // chars: padded with blanks to this width
    uint32_t type_word = 0;  // raw: the type word to send; value per `raw_numeric`
    bool raw_numeric = true;

    static Arg num(double v);
    static Arg missing();  // a NaN, the host's missing value
    static Arg chars(std::string text, int width = -1);
    static Arg rc();  // a numeric output, initialised to a non-zero sentinel
    // A value whose type word is `type`, carrying a number (or a text when
    // numeric is false), to send what the table would not describe.
    static Arg raw(uint32_t type, double v);
    static Arg raw_text(uint32_t type, std::string text);

    // The value rc holds before the routine runs.
    static constexpr double rc_sentinel = 8675309.0;
    // The bit pattern of the host's missing value: a quiet NaN with a sign and
    // a payload, so that only a real NaN test recognises it.
    static constexpr uint64_t missing_bits = 0xfff8000000000d00ull;
    static double missing_value();
};

struct CallResult {
    bool refused = false;         // the host's own checks refused the call
    std::string refusal;          // why
    int32_t returned = 0;         // the routine's return value (always 0)
    std::vector<double> numbers;  // every numeric argument's value after the call
    std::optional<double> rc;     // value of the first rc argument after the call
    bool rc_written = false;      // the routine changed rc from its sentinel
    // The status the module reported to the host during the call (see
    // Host::reported_status); none when it reported none.
    std::optional<uint32_t> reported_status;
};

// The module, loaded by path and registered as the host would do it.
class Module {
public:
    // Loads, calls mcn_main, registers the routines and checks the table.
    // Returns null and sets `error` on any failure.
    static std::unique_ptr<Module> load(Host &host, const std::string &path, std::string *error);
    // The same steps for a module linked into the host's own binary: the two
    // exports are taken as given, and `name` stands for the library's file
    // name the module record must carry.
    struct Exports {
        mcn_main_fn mcn_main;
        tkvercn1_fn tkvercn1;
    };
    static std::unique_ptr<Module> load_linked(Host &host, Exports exports, const std::string &name,
                                               std::string *error);
    // A shipped tool names the module by its file name alone (found beside
    // the tool), never by a folder of the build that made it.
#ifdef TVX_SHIPPED_TOOL
    static std::string default_path() { return TVX_DEFAULT_MODULE_NAME; }
#else
    static std::string default_path() { return TVX_DEFAULT_MODULE; }
#endif
    ~Module();

    const image_information *image() const { return image_; }
    const module_record *record() const;
    const routine_descriptor *table() const { return table_; }
    int32_t routine_count() const { return count_; }
    routine_fn entry(int slot) const;
    int slot_of(const std::string &name) const;  // any case; -1 when unknown
    tkvercn1_fn tkvercn1() const { return tkvercn1_; }
    // tkvercn1 entered as the host's settings say.
    int32_t version(uint32_t out[version_vector_words]);
    registration_fn handler() const;

    // Checks the call against the table as the host does, builds the frame
    // and calls the routine on `task` (default: the current task).
    CallResult call(const std::string &name, const std::vector<Arg> &args, uint8_t mode = 0,
                    Task *task = nullptr);

private:
    Module() = default;
    // The steps of load; each returns why the host refuses the module, empty
    // when it goes on.
    std::string open(const std::string &path, mcn_main_fn *mcn_main);
    std::string start(mcn_main_fn mcn_main, const std::string &path);
    static std::unique_ptr<Module> finish_load(std::unique_ptr<Module> m, mcn_main_fn mcn_main,
                                               const std::string &path, std::string why,
                                               std::string *error);
    std::string register_routines();

    Host *host_ = nullptr;
    void *handle_ = nullptr;
    const image_information *image_ = nullptr;
    const routine_descriptor *table_ = nullptr;
    int32_t count_ = 0;
    std::vector<routine_fn> entries_;
    tkvercn1_fn tkvercn1_ = nullptr;
};

// The routine table's word on a call, as the host checks it before the
// routine runs: the count of arguments (the host's refusal when it is
// wrong), and whether a value of a type word may stand at a position (any
// may where the table describes none).
std::string routine_name(const routine_descriptor &d);
std::optional<std::string> count_problem(const routine_descriptor &d, size_t n);
bool table_allows(const routine_descriptor &d, size_t position, uint32_t type_word);

// Read-only typed views of entries.
std::string text_of(const char *p, int32_t len);
std::vector<const package_entry *> entries_of(const package *pkg);
const char *entry_type_name(int32_t type);

template <typename Body> const Body &as(const package_entry *entry) {
    return *reinterpret_cast<const Body *>(entry);
}

}  // namespace tvx::host
