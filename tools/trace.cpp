/*
 * Turns a call's two logs, service calls and allocator events, into text lines or JSON events.
 * trace_lines and trace_json both hand the logs to in_order, which merges them by sequence number
 * and calls back once per event. The callbacks build the line or object, and both forms take names
 * from shown, by way of arg_text and block_text, so an argument or block reads the same in either.
 * Nothing is kept between calls.
 */
#include "tools/trace.h"

#include <cstdio>

#include "tools/script.h"

namespace tvx::run {

// Ten characters and the terminator fit the buffer; the zero padding keeps each result the same
// width, so 255 gives 0x000000ff.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

namespace {

// Keeps the low 32 bits of the pointer, the width hex prints; on a 64-bit build the upper half is
// dropped.
uint32_t word_of(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A name as the trace shows it; a word the host did not name shows as the
// runner always showed words.
std::string shown(const std::string &name, uint32_t word, TraceStyle style) {
    // Unnamed words below 0x10000 print in decimal and the rest in hex: 65535 stays "65535", 65536
    // becomes "0x00010000".
    if (name.empty()) return word < 0x10000 ? std::to_string(word) : hex(word);
    // A name that is just the word in decimal gets no address even when the style asks for one:
    // "5" rather than "5@0x00000005".
    if (!style.addresses || name == std::to_string(word)) return name;
    return name + "@" + hex(word);
}

// arg_names may be shorter than args; an argument past its end gets an empty name, so shown falls
// back to the raw word.
std::string arg_text(const host::ServiceCall &c, size_t i, TraceStyle style) {
    return shown(i < c.arg_names.size() ? c.arg_names[i] : std::string(), c.args[i], style);
}

// Number 0 marks an event without a numbered block. It goes by refused_name, and if that is empty
// too, by the raw word.
std::string block_text(const host::AllocatorEvent &e, TraceStyle style) {
    if (e.number != 0) return shown("b" + std::to_string(e.number), word_of(e.block), style);
    return shown(e.refused_name, word_of(e.block), style);
}

// Negative results print as their unsigned bit pattern, so -1 shows as 0xffffffff; zero and above
// stay decimal.
std::string result_text(int32_t result) {
    return result < 0 ? hex(static_cast<uint32_t>(result)) : std::to_string(result);
}

// The flag is read differently by operation: for an allocation one bit is tested and others may be
// set beside it, for a release the whole value must match.
const char *flag_meaning(const host::AllocatorEvent &e) {
    if (e.op == host::AllocatorEvent::Op::allocate)
        return (e.flag & alloc_zeroed) != 0 ? " (zeroed)" : "";
    return e.flag == release_sized_by_host ? " (sized by the host)" : "";
}

std::string service_line(const host::ServiceCall &c, TraceStyle style) {
    std::string line =
        "(" + std::to_string(c.component) + "," + std::to_string(c.routine) + ") " + c.name + "(";
    for (size_t i = 0; i < c.args.size(); ++i) line += (i ? ", " : "") + arg_text(c, i, style);
    line += ")";
    for (const std::string &t : c.texts) line += " " + quote_text(t);
    return line + " = " + result_text(c.result);
}

std::string allocation_line(const host::AllocatorEvent &e, TraceStyle style) {
    const std::string sizes = std::to_string(e.size) + " bytes, flag " + std::to_string(e.flag) +
                              flag_meaning(e) + ", " + e.owner + " allocator";
    // A refused allocation has no block to point to, so the line ends there; a refused release
    // still names the block it was given.
    if (e.op == host::AllocatorEvent::Op::allocate)
        return "allocate " + sizes + (e.failed ? ": refused" : " -> " + block_text(e, style));
    return "release " + block_text(e, style) + ", " + sizes + (e.failed ? ": refused by the host" : "");
}

Json service_json(const host::ServiceCall &c, TraceStyle style) {
    Json j = Json::object();
    json_add(j, "kind", json_string("service"));
    json_add(j, "component", json_integer(c.component));
    json_add(j, "routine", json_integer(c.routine));
    json_add(j, "name", json_string(c.name));
    Json words = Json::array();
    for (size_t i = 0; i < c.args.size(); ++i) words.push_back(json_string(arg_text(c, i, style)));
    json_add(j, "args", std::move(words));
    Json texts = Json::array();
    for (const std::string &t : c.texts) texts.push_back(json_string(t));
    json_add(j, "texts", std::move(texts));
    json_add(j, "result", json_integer(c.result));
    return j;
}

Json allocation_json(const host::AllocatorEvent &e, TraceStyle style) {
    const bool allocate = e.op == host::AllocatorEvent::Op::allocate;
    Json j = Json::object();
    json_add(j, "kind", json_string(allocate ? "allocate" : "release"));
    json_add(j, "allocator", json_string(e.owner));
    // Only a refused allocation leaves the block as a default Json value; a refused release keeps
    // its name, as in the text form.
    json_add(j, "block", allocate && e.failed ? Json() : json_string(block_text(e, style)));
    json_add(j, "size", json_integer(e.size));
    json_add(j, "flag", json_integer(e.flag));
    json_add(j, "failed", json_boolean(e.failed));
    return j;
}

// Both logs are already in the order the host recorded them, so a merge by
// sequence restores the one order of what happened.
template <typename OnService, typename OnAllocation>
void in_order(const std::vector<host::ServiceCall> &services,
              const std::vector<host::AllocatorEvent> &allocations, OnService on_service,
              OnAllocation on_allocation) {
    // i and k are the next unread positions in the two logs. With services at 1 and 4 and
    // allocations at 2 and 3, the callbacks run in the order 1, 2, 3, 4.
    size_t i = 0, k = 0;
    while (i < services.size() || k < allocations.size()) {
        // Once the allocations run out, the loop condition guarantees a service is left, so
        // services[i] is in range. On equal sequence numbers the allocation goes first.
        const bool service_first =
            k == allocations.size() ||
            (i < services.size() && services[i].sequence < allocations[k].sequence);
        if (service_first)
            on_service(services[i++]);
        else
            on_allocation(allocations[k++]);
    }
}

}  // namespace

std::vector<std::string> trace_lines(const std::vector<host::ServiceCall> &services,
                                     const std::vector<host::AllocatorEvent> &allocations,
                                     TraceStyle style) {
    std::vector<std::string> lines;
    // Each event yields exactly one line, so the two sizes add up to the final count.
    lines.reserve(services.size() + allocations.size());
    in_order(
        services, allocations,
        [&](const host::ServiceCall &c) { lines.push_back(service_line(c, style)); },
        [&](const host::AllocatorEvent &e) { lines.push_back(allocation_line(e, style)); });
    return lines;
}

Json trace_json(const std::vector<host::ServiceCall> &services,
                const std::vector<host::AllocatorEvent> &allocations, TraceStyle style) {
    Json events = Json::array();
    in_order(
        services, allocations,
        [&](const host::ServiceCall &c) { events.push_back(service_json(c, style)); },
        [&](const host::AllocatorEvent &e) { events.push_back(allocation_json(e, style)); });
    return events;
}

}  // namespace tvx::run
