// The host itself: the context handed to the module, tasks, the control
// block, the processor-information object and the release of everything at
// the end.
#include <cpuid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/internal.h"

namespace tvx::host {

namespace {

// Set by the constructor and cleared by the destructor only if it still names that host, so a host
// made later takes over and keeps the place when an earlier one is destroyed.
Host *active_host = nullptr;

// A function-local static is built on first use, so the observer can be set from another file's
// static initialiser whatever the order of initialisation. The reference lets set_finish_observer
// assign through it.
std::function<void(const std::vector<std::string> &)> &finish_observer() {
    static std::function<void(const std::vector<std::string> &)> observer;
    return observer;
}

// The ECX word of CPUID leaf 1. A processor without that leaf gives 0, so every feature then reads
// as absent.
uint32_t real_feature_word() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
    return c;
}

}  // namespace

// A field nobody assigns afterwards reads as 0xa5 bytes rather than a harmless zero or null. It
// overwrites the whole record, so it has to run before the fields are set.
void fill_gaps(void *record, size_t size) { std::memset(record, 0xa5, size); }

// Built once, on the first call. 'a' (97) maps to 97 - 97 + 65 = 65, 'A'; every byte outside a-z,
// those from 128 up included, maps to itself.
const uint8_t *case_fold_table() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
        return t;
    }();
    return table.data();
}

// A plain function pointer carries no host, hence the lookup through active(). Unexpected what or
// flags are recorded as a fault but still answered; only a null record, or no active host, gives
// -1.
int32_t TVX_CDECL Host::Internals::cpu_query(int32_t what, void *record, uint32_t flags) {
    Host *host = Host::active();
    if (host == nullptr) return -1;
    host->check_service_alignment("cpu_info_query", __builtin_frame_address(0));
    ServiceCall call;
    call.component = -1;
    call.routine = what;
    call.name = "cpu_info_query";
    call.args = {static_cast<uint32_t>(what), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)),
                 flags};
    if (host->naming())
        for (uint32_t w : call.args) call.arg_names.push_back(host->name_of(w));
    int32_t result = 0;
    if (what != cpu_info_query || flags != cpu_info_flags)
        host->record_fault("processor-information query with what " + std::to_string(what) +
                           " and flags " + std::to_string(flags));
    if (record == nullptr) {
        host->record_fault("processor-information query without a record");
        result = -1;
    } else {
        Internals &in = *host->internals_;
        const HostSettings &s = host->settings();
        in.processor.status = s.processor_status;
        in.processor.feature_word = real_feature_word();
        // Only this bit is ever hidden: with the setting on, the word is what the real processor
        // says, so RDRAND is not claimed where it is missing.
        if (!s.rdrand_reported) in.processor.feature_word &= ~rdrand_feature_bit;
        auto *info = static_cast<cpu_info_record *>(record);
        fill_gaps(info, sizeof *info);
        info->processor = s.processor_record_null ? nullptr : &in.processor;
    }
    call.result = result;
    host->record_call(std::move(call));
    return result;
}

Host::Host() : internals_(std::make_unique<Internals>()) {
    active_host = this;
    allocator_ = std::make_unique<Allocator>(*this, "host");

    Internals &in = *internals_;
    install_services(in.vectors);
    // The table holds raw pointers into the vectors' storage, so the vectors must not be resized
    // or moved once this loop has run.
    for (int c = 0; c < host_component_count; ++c) in.table[c] = in.vectors[c].data();

    fill_gaps(&context_, sizeof context_);
    context_.services = in.table.data();
    context_.used_flags = in.used_flags.data();
    context_.case_fold = case_fold_table();
    context_.allocator = allocator_->ops();
    context_.collation = &in.holder;
    context_.cpu_info = &in.cpu;

    fill_gaps(&in.holder, sizeof in.holder);
    fill_gaps(&in.collation, sizeof in.collation);
    in.collation.flags = 1;
    fill_gaps(&in.cpu, sizeof in.cpu);
    in.cpu.query = &Internals::cpu_query;
    fill_gaps(&in.processor, sizeof in.processor);

    // The main task has to be the first element, since main_task() is tasks_.front().
    // sync_settings reads both it and in.current, so it can only run after these lines.
    tasks_.push_back(make_task("main task"));
    context_.main_task = &tasks_.front()->record;
    in.current = tasks_.front().get();
    sync_settings();
}

Host::~Host() {
    // Runs while the allocators and tasks still exist. When a test has already called finish()
    // this adds nothing, but faults still in the list are reported below all the same.
    finish();
    if (!faults_.empty()) {
        if (finish_observer()) {
            finish_observer()(faults_);
        } else {
            for (const std::string &f : faults_) std::fprintf(stderr, "host fault: %s\n", f.c_str());
        }
    }
    // Blocks are gone; drop the allocators before the tasks that refer to them.
    control_block_.reset();
    tasks_.clear();
    if (active_host == this) active_host = nullptr;
}

Host *Host::active() { return active_host; }

// Reaches the allocators that exist now; make_task and control_block hand lean_ to those made
// later.
void Host::set_lean(bool on) {
    lean_ = on;
    allocator_->set_lean(on);
    for (auto &t : tasks_) t->allocator->set_lean(on);
    if (control_block_) control_block_->allocator->set_lean(on);
}

void Host::set_finish_observer(std::function<void(const std::vector<std::string> &)> observer) {
    finish_observer() = std::move(observer);
}

// ---------------------------------------------------------------- tasks

std::unique_ptr<Task> Host::make_task(const std::string &owner) {
    auto task = std::make_unique<Task>();
    task->allocator = std::make_unique<Allocator>(*this, owner);
    task->allocator->set_lean(lean_);
    // The record below keeps raw pointers to the slots and the directory. They hold because a Task
    // lives behind a unique_ptr and does not move, and as long as the slot array is not resized.
    task->slots.assign(64, nullptr);
    fill_gaps(&task->record, sizeof task->record);
    task->record.current_task = 0;
    task->record.allocator = task->allocator->ops();
    task->record.slots = task->slots.data();
    task->record.directory = &task->directory;
    fill_gaps(&task->directory, sizeof task->directory);
    // Each task has its own handle into the one directory of control blocks,
    // so a test can see whose handle the module used.
    task->directory.gcb_directory = &task->directory;
    return task;
}

Task &Host::add_task() {
    // The main task already counts, so the first task added is "task 1".
    tasks_.push_back(make_task("task " + std::to_string(tasks_.size())));
    return *tasks_.back();
}

void Host::end_task(Task &task) {
    if (&task == &main_task()) {
        record_fault("the main task cannot end before the host");
        return;
    }
    // What the instance state owns goes first, so that only blocks the module forgot are left to
    // be recorded as leaks.
    release_instance_state(task);
    task.allocator->check_guards();
    task.allocator->release_all_as_leaks();
    // Must come before the erase: sync_settings takes the address of the current task's record.
    // After the erase the caller's reference is dangling.
    if (internals_->current == &task) internals_->current = &main_task();
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(),
                                [&](const std::unique_ptr<Task> &t) { return t.get() == &task; }),
                 tasks_.end());
    sync_settings();
}

void Host::make_current(Task &task) {
    internals_->current = &task;
    sync_settings();
}

Task &Host::current_task() { return *internals_->current; }

// Compares addresses only and never reads through the pointer, so any word the module passes can
// be looked up.
Task *Host::find_task(const host_task *record) {
    for (auto &t : tasks_)
        if (&t->record == record) return t.get();
    return nullptr;
}

Task *Host::find_task_by_directory(const void *gcb_directory) {
    for (auto &t : tasks_)
        if (t->directory.gcb_directory == gcb_directory) return t.get();
    return nullptr;
}

void Host::sync_settings() {
    Internals &in = *internals_;
    in.holder.current = settings_.collation_active ? &in.collation : nullptr;
    in.collation.flags = settings_.collation_flags_clear ? 0 : 1;
    context_.collation = settings_.collation_holder_absent ? nullptr : &in.holder;
    // The module reads this one in mcn_main: a change counts from the next load.
    context_.cpu_info = settings_.cpu_info_absent ? nullptr : &in.cpu;
    in.cpu.query = settings_.cpu_info_query_absent ? nullptr : &Internals::cpu_query;
    // The main task is given as the constant current_task_is_main, any other task as the address
    // of its record. The value goes into the cell or into the main record's first word, depending
    // on the setting below.
    const uintptr_t value = in.current == &main_task()
                                ? static_cast<uintptr_t>(current_task_is_main)
                                : reinterpret_cast<uintptr_t>(&in.current->record);
    if (settings_.current_task_cell_present) {
        current_task_word_ = value;
        context_.current_task_cell = &current_task_word_;
        main_task().record.current_task = current_task_is_main;
    } else {
        context_.current_task_cell = nullptr;
        main_task().record.current_task = value;
    }
}

// Everything the module's instance state owns, released as the task ends.
void Host::release_instance_state(Task &task) {
    void *slot = task.slots[instance_slot];
    if (slot == nullptr) return;
    // Cleared before anything is released, so a second pass, such as finish() after an earlier
    // release, finds null and stops.
    task.slots[instance_slot] = nullptr;
    Allocator &a = *task.allocator;
    // A block made while lean has no record to check it against.
    const bool unrecorded = lean_ && !a.owns(slot);
    // size_of is empty for an address this allocator does not know, and an empty optional differs
    // from any size, so a foreign pointer is caught here as well as a block of the wrong size.
    if (!unrecorded && a.size_of(slot) != sizeof(instance_state)) {
        record_fault("slot 37 of " + a.owner() + " holds something other than a " +
                     std::to_string(sizeof(instance_state)) + "-byte block of its allocator");
        return;
    }
    auto *state = static_cast<instance_state *>(slot);
    auto release = [&](void *block, uint32_t size) {
        if (block != nullptr) a.release(block, size, release_plain);
    };
    // The pointers are read out of rng and state, so each holder is released after the blocks it
    // points to: rng after its parts, state last of all.
    if (rng_block *rng = state->rng) {
        release(rng->mt, sizeof(mt_state));
        release(rng->aux80, aux80_size);
        release(rng->aux68, sizeof(aux68_block));
        release(rng->aux56, sizeof(aux56_block));
        release(rng->aux60, sizeof(aux60_block));
        release(rng->aux20, sizeof(aux20_block));
        release(rng, sizeof(rng_block));
    }
    release(state->special_chars, char_table_size);
    release(state->spare_table, char_table_size);
    release(state->message, sizeof(message_record));
    release(state, sizeof(instance_state));
}

// ---------------------------------------------------------------- control block

ControlBlock &Host::control_block() {
    if (!control_block_) {
        control_block_ = std::make_unique<ControlBlock>();
        ControlBlock &cb = *control_block_;
        cb.allocator = std::make_unique<Allocator>(*this, "control block");
        cb.allocator->set_lean(lean_);
        fill_gaps(&cb.record, sizeof cb.record);
        // Without these values the fill pattern would stand here, and
        // release_control_block_contents would take it for a package list and a scratch buffer.
        cb.record.packages = nullptr;
        cb.record.allocator = cb.allocator->ops();
        cb.record.release_context = release_context_value;
        cb.record.transcode_mode = 0;
        cb.record.transcoder = &cb.transcoder;
        cb.record.scratch = nullptr;
        cb.record.scratch_size = 0;
        cb.record.line_break = 0;
    }
    return *control_block_;
}

void Host::release_control_block_contents() {
    if (!control_block_) return;
    // The loop ends because release_package unlinks the package it is given, which moves the head
    // on to the next one.
    gcb_dmp &r = control_block_->record;
    while (r.packages != nullptr) release_package(r.packages);
    // Released with the size the record holds, so a buffer and size that no longer agree are
    // refused by the allocator and recorded as a fault.
    if (r.scratch != nullptr) {
        control_block_->allocator->release(r.scratch, static_cast<uint32_t>(r.scratch_size),
                                           release_plain);
    } else if (r.scratch_size != 0) {
        record_fault("the control block has no scratch buffer but a scratch size of " +
                     std::to_string(r.scratch_size));
    }
    r.scratch = nullptr;
    r.scratch_size = 0;
}

void Host::remove_control_block() {
    if (!control_block_) return;
    release_control_block_contents();
    control_block_->allocator->check_guards();
    control_block_->allocator->release_all_as_leaks();
    control_block_.reset();
}

// ---------------------------------------------------------------- observation

void Host::record_call(ServiceCall call) {
    // Numbers start at 1 because the counter is raised before it is read, which leaves 0 free to
    // mean that none was taken.
    if (call.sequence == 0) call.sequence = ++next_sequence_;
    calls_.push_back(std::move(call));
}

void Host::record_allocator_event(AllocatorEvent event) {
    event.sequence = ++next_sequence_;
    allocator_events_.push_back(std::move(event));
}

std::vector<ServiceCall> Host::calls_named(const std::string &name) const {
    std::vector<ServiceCall> out;
    for (const ServiceCall &c : calls_)
        if (c.name == name) out.push_back(c);
    return out;
}

size_t Host::count_calls(const std::string &name) const {
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                             [&](const ServiceCall &c) { return c.name == name; }));
}

void Host::record_fault(const std::string &what) { faults_.push_back(what); }

void Host::check_used_flag(int component) {
    // The flag is read with at(), so a component outside the array throws instead of reading past
    // it; a negative one becomes a huge index and throws too.
    const uint8_t flag = internals_->used_flags.at(static_cast<size_t>(component));
    if (flag != 1)
        record_fault("service of component " + std::to_string(component) +
                     " called with its used flag " + std::to_string(flag) + ", not 1");
}

Allocator *Host::find_allocator(const host_allocator *ops) {
    // Asked on every allocation: no list is built for it.
    if (allocator_->ops() == ops) return allocator_.get();
    if (control_block_ && control_block_->allocator->ops() == ops)
        return control_block_->allocator.get();
    for (auto &t : tasks_)
        if (t->allocator->ops() == ops) return t->allocator.get();
    return nullptr;
}

// The pointers are borrowed: one for a task or the control block is good only until that task ends
// or the block is removed.
std::vector<Allocator *> Host::allocators() const {
    std::vector<Allocator *> out{allocator_.get()};
    for (auto &t : tasks_) out.push_back(t->allocator.get());
    if (control_block_) out.push_back(control_block_->allocator.get());
    return out;
}

const std::vector<std::string> &Host::check() {
    if (lean_) return faults_;
    for (Allocator *a : allocators()) a->check_guards();
    return faults_;
}

void Host::check_call(const package *target) {
    if (lean_) return;
    ++calls_checked_;
    // True for 1, 2, 4, 8 and so on: 8 & 7 is 0 and brings the full check, 6 & 5 is 4 and goes on
    // to the short one.
    if ((calls_checked_ & (calls_checked_ - 1)) == 0) {
        check();
        return;
    }
    for (Allocator *a : allocators()) a->check_touched();
    for (auto &t : tasks_) {
        Allocator &a = *t->allocator;
        const void *slot = t->slots[instance_slot];
        // The module can write to the slot, so it is read as an instance state only once it is
        // known to be a live block.
        if (slot == nullptr || !a.owns(slot)) continue;
        a.check_block(slot);
        a.check_block(static_cast<const instance_state *>(slot)->message);
    }
    if (!control_block_) return;
    Allocator &a = *control_block_->allocator;
    a.check_block(control_block_->record.scratch);
    if (target == nullptr || !a.owns(target)) return;
    a.check_block(target);
    // From the tail the last check saw, when it is still one of this
    // package's entries; the walk is bounded in case the list runs in a cycle.
    auto known = checked_tails_.find(target);
    const package_entry *entry = target->first_entry;
    // The remembered entry may have been released, or its address used again for another block.
    // owns() comes first so that owner is read from live memory only.
    if (known != checked_tails_.end() && a.owns(known->second) && known->second->owner == target)
        entry = known->second;
    const package_entry *tail = nullptr;
    // Each entry is a live block of its own, so a list without a cycle cannot be longer than
    // live_count(). The walk also stops at the first link that leads outside the allocator.
    for (size_t left = a.live_count(); entry != nullptr && left != 0 && a.owns(entry); --left) {
        a.check_block(entry);
        tail = entry;
        entry = entry->next;
    }
    // The next check starts at this entry itself, whose next link leads to whatever has been
    // appended since.
    if (tail != nullptr) checked_tails_[target] = tail;
}

void Host::keep_block(void *block, uint32_t size) {
    // The two lists are matched by index, so both grow together here.
    kept_blocks_.push_back(block);
    internals_->kept_sizes.push_back(size);
}

const std::vector<std::string> &Host::finish() {
    Internals &in = *internals_;
    if (in.finished) return faults_;
    // Set before the work, so that later calls, the destructor's among them, only return the
    // faults gathered so far.
    in.finished = true;
    release_control_block_contents();
    for (size_t i = 0; i < kept_blocks_.size(); ++i) {
        if (kept_blocks_[i] == nullptr) continue;
        // A block pushed without keep_block is released with the size the
        // allocator knows, or reported by it when it is no host block.
        const uint32_t size = i < in.kept_sizes.size()
                                  ? in.kept_sizes[i]
                                  : allocator_->size_of(kept_blocks_[i]).value_or(0);
        allocator_->release(kept_blocks_[i], size, release_plain);
    }
    kept_blocks_.clear();
    in.kept_sizes.clear();
    for (auto &t : tasks_) release_instance_state(*t);
    // Last, once everything with a known owner has been released: whatever is still live now is a
    // leak.
    for (Allocator *a : allocators()) {
        a->check_guards();
        a->release_all_as_leaks();
    }
    return faults_;
}

}  // namespace tvx::host
