// Stable names for the words a trace shows. Addresses differ in every run
// and every build; what they point at does not, so two traces of the same
// calls can be compared line by line.
#include <cstdio>
#include <cstring>

#include "host/internal.h"

namespace tvx::host {

namespace {

// How much of the image's bytes a name shows.
constexpr size_t image_text_max = 24;

std::string hex_word(uint32_t w) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", w);
    return buf;
}

std::string with_offset(const std::string &name, uintptr_t offset) {
    return offset == 0 ? name : name + "+" + std::to_string(offset);
}

// Spaces would make a name look like two words in a trace line.
std::string joined(std::string owner) {
    for (char &c : owner)
        if (c == ' ') c = '_';
    return owner;
}

std::string image_text(const unsigned char *p, size_t room) {
    std::string out = "image'";
    size_t n = 0;
    for (; n < room && n < image_text_max && p[n] != 0; ++n) {
        const unsigned char c = p[n];
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (n == image_text_max && n < room && p[n] != 0) out += "...";
    return out + "'";
}

}  // namespace

void Host::enter_call(std::vector<NamedRecord> records, const void *stack_top) {
    call_records_ = std::move(records);
    stack_top_ = stack_top;
    reported_status_.reset();
}

void Host::leave_call() {
    call_records_.clear();
    stack_top_ = nullptr;
}

std::optional<std::string> Host::record_name(uintptr_t p) const {
    // A pointer just past a record is the record's only when it starts no
    // other one: the host's records lie side by side.
    for (const bool past_end : {false, true})
        if (std::optional<std::string> name = record_name(p, past_end)) return name;
    return std::nullopt;
}

std::optional<std::string> Host::record_name(uintptr_t p, bool past_end) const {
    std::optional<std::string> found;
    auto in = [&](const void *start, size_t size, const std::string &name) {
        if (found) return;
        const auto from = reinterpret_cast<uintptr_t>(start);
        if (p >= from && (past_end ? p - from == size : p - from < size))
            found = with_offset(name, p - from);
    };
    for (const NamedRecord &r : call_records_) in(r.start, r.size, r.name);
    const Internals &i = *internals_;
    in(&context_, sizeof context_, "host_context");
    in(i.table.data(), sizeof i.table, "service_table");
    for (size_t c = 0; c < i.vectors.size(); ++c)
        in(i.vectors[c].data(), sizeof i.vectors[c], "services" + std::to_string(c));
    in(i.used_flags.data(), sizeof i.used_flags, "used_flags");
    in(case_fold_table(), 256, "case_fold");
    in(&i.holder, sizeof i.holder, "collation_holder");
    in(&i.collation, sizeof i.collation, "collation");
    in(&i.cpu, sizeof i.cpu, "processor_object");
    in(&i.processor, sizeof i.processor, "processor_record");
    in(&current_task_word_, sizeof current_task_word_, "current_task_cell");
    in(allocator_->ops(), sizeof(host_allocator), "host.allocator");
    for (const auto &t : tasks_) {
        const std::string task = joined(t->allocator->owner());
        in(&t->record, sizeof t->record, task);
        in(t->slots.data(), t->slots.size() * sizeof(void *), task + ".slots");
        in(&t->directory, sizeof t->directory, task + ".directory");
        in(t->allocator->ops(), sizeof(host_allocator), task + ".allocator");
    }
    if (control_block_) {
        in(&control_block_->record, sizeof control_block_->record, "control_block");
        in(control_block_->allocator->ops(), sizeof(host_allocator), "control_block.allocator");
        in(&control_block_->transcoder, sizeof control_block_->transcoder, "transcoder");
    }
    return found;
}

std::string Host::name_of(const void *p) const {
    return name_of(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

std::string Host::name_of(uint32_t word) const {
    if (word < 0x10000) return std::to_string(word);
    const auto p = static_cast<uintptr_t>(word);
    if (std::optional<std::string> name = record_name(p)) return *name;
    const auto *address = reinterpret_cast<const void *>(p);
    for (const Allocator *a : allocators()) {
        const void *start = nullptr;
        if (const Allocator::Block *b = a->block_at(address, &start))
            return with_offset("b" + std::to_string(b->number), p - reinterpret_cast<uintptr_t>(start));
    }
    if (image_probe_) {
        if (const size_t room = image_probe_(address); room > 0)
            return image_text(static_cast<const unsigned char *>(address), room);
    }
    // The module's frames lie below the host's frame around the call and
    // above this one. The frame address, not a local's, because a sanitizer
    // may keep locals elsewhere.
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (stack_top_ != nullptr && p >= here && p < reinterpret_cast<uintptr_t>(stack_top_))
        return "stack";
    return hex_word(word);
}

}  // namespace tvx::host
