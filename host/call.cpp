// One routine call as the host makes it: checked against the routine table,
// then a call frame built in memory with every value in a block of its own,
// and afterwards a look at what the routine changed.
#include <cstring>

#include "host/internal.h"

namespace tvx::host {

namespace {

uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

bool is_numeric(const Arg &a) {
    switch (a.kind) {
    case Arg::Kind::number:
    case Arg::Kind::missing:
    case Arg::Kind::rc: return true;
    case Arg::Kind::chars: return false;
    case Arg::Kind::raw: return a.raw_numeric;
    }
    return false;
}

uint32_t type_word_of(const Arg &a) {
    if (a.kind == Arg::Kind::raw) return a.type_word;
    return is_numeric(a) ? arg_numeric : arg_character;
}

std::string padded_text(const Arg &a) {
    std::string t = a.text;
    if (a.width >= 0 && static_cast<size_t>(a.width) > t.size())
        t.resize(static_cast<size_t>(a.width), ' ');
    return t;
}

const char *kind_word(uint32_t code) {
    switch (code) {
    case kind_numeric:
    case kind_rc: return "numeric";
    case kind_character: return "character";
    default: return "numeric or character";
    }
}

}  // namespace

Arg Arg::num(double v) {
    Arg a;
    a.kind = Kind::number;
    a.number = v;
    return a;
}

double Arg::missing_value() {
    double v;
    std::memcpy(&v, &missing_bits, sizeof v);
    return v;
}

Arg Arg::missing() {
    Arg a;
    a.kind = Kind::missing;
    a.number = missing_value();
    return a;
}

Arg Arg::chars(std::string text, int width) {
    Arg a;
    a.kind = Kind::chars;
    a.text = std::move(text);
    a.width = width;
    return a;
}

Arg Arg::rc() {
    Arg a;
    a.kind = Kind::rc;
    a.number = rc_sentinel;
    return a;
}

Arg Arg::raw(uint32_t type, double v) {
    Arg a;
    a.kind = Kind::raw;
    a.type_word = type;
    a.number = v;
    a.raw_numeric = true;
    return a;
}

Arg Arg::raw_text(uint32_t type, std::string text) {
    Arg a;
    a.kind = Kind::raw;
    a.type_word = type;
    a.text = std::move(text);
    a.raw_numeric = false;
    return a;
}

std::string routine_name(const routine_descriptor &d) {
    return std::string(d.name, strnlen(d.name, sizeof d.name));
}

std::optional<std::string> count_problem(const routine_descriptor &d, size_t n) {
    const std::string given = " arguments, " + std::to_string(n) + " given";
    if (n < d.min_args) return routine_name(d) + " takes at least " + std::to_string(d.min_args) + given;
    if (d.max_args != 0 && n > d.max_args)
        return routine_name(d) + " takes at most " + std::to_string(d.max_args) + given;
    return std::nullopt;
}

bool table_allows(const routine_descriptor &d, size_t position, uint32_t type_word) {
    const uint32_t code = kind_at(d.arg_kinds, static_cast<int32_t>(position));
    if (code == 0) return true;
    const uint32_t type = type_word & 0xffu;
    return (type == arg_numeric && (code & kind_numeric) != 0) ||
           (type == arg_character && (code & kind_character) != 0);
}

namespace {

// Why the host refuses the call before the routine runs; nothing when it
// makes it.
std::optional<std::string> refusal(const routine_descriptor &d, const std::vector<Arg> &args) {
    if (std::optional<std::string> problem = count_problem(d, args.size())) return problem;
    // Only the positions the table describes are checked; later ones may
    // arrive with either type, and the routine checks them itself.
    for (size_t k = 1; k <= args.size(); ++k)
        if (!table_allows(d, k, type_word_of(args[k - 1])))
            return "argument " + std::to_string(k) + " of " + routine_name(d) + " must be " +
                   kind_word(kind_at(d.arg_kinds, static_cast<int32_t>(k)));
    for (size_t k = 0; k < args.size(); ++k)
        if (!is_numeric(args[k]) && padded_text(args[k]).size() > 0xffff)
            return "argument " + std::to_string(k + 1) + " is longer than 65535 bytes";
    return std::nullopt;
}

// The frame as the host builds it in memory. Every value lives in a block
// of its own. Under AddressSanitizer the block is exactly as long as the
// value, so that a read past a value's end is a read past a block; without
// it a tail of value_tail bytes follows the value, never a blank, a letter
// or a NUL, so that a byte read past the end shows in what the routine
// makes of it, and a byte written there is a fault.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_HOST_EXACT_VALUES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TVX_HOST_EXACT_VALUES)
#define TVX_HOST_EXACT_VALUES 1
#endif
#if defined(TVX_HOST_EXACT_VALUES)
constexpr size_t value_tail = 0;
#else
constexpr size_t value_tail = 16;
#endif
constexpr char value_tail_byte = '\xa5';

struct BuiltFrame {
    std::vector<uint32_t> words;
    std::vector<std::unique_ptr<double>> numbers;
    std::vector<std::unique_ptr<char[]>> heap_texts;
    std::vector<PlacedBytes> placed_texts;  // HostSettings::text_placement
    std::vector<char *> texts;              // each text's bytes, wherever they are
    std::vector<std::string> sent_texts;
    std::vector<std::unique_ptr<char_arg>> chars;
    int rc_index = -1;

    call_frame *frame() { return reinterpret_cast<call_frame *>(words.data()); }
};

void build_frame(BuiltFrame &f, const std::vector<Arg> &args, host_task *task, uint8_t mode,
                 PageEdge placement) {
    const size_t n = args.size();
    f.numbers.resize(n);
    f.heap_texts.resize(n);
    f.placed_texts.resize(n);
    f.texts.resize(n);
    f.sent_texts.resize(n);
    f.chars.resize(n);
    f.words.assign((sizeof(call_frame) + 8 * n) / 4, 0);
    call_frame *frame = f.frame();
    fill_gaps(frame, sizeof(call_frame));
    frame->task = task;
    frame->mode = mode;
    frame->arg_count = static_cast<int32_t>(n);
    for (size_t k = 0; k < n; ++k) {
        const Arg &a = args[k];
        arg_slot *s = frame_slot(frame, static_cast<int32_t>(k + 1));
        s->type = type_word_of(a);
        if (is_numeric(a)) {
            f.numbers[k] = std::make_unique<double>(a.number);
            s->value = f.numbers[k].get();
            if (a.kind == Arg::Kind::rc && f.rc_index < 0) f.rc_index = static_cast<int>(k);
        } else {
            f.sent_texts[k] = padded_text(a);
            const size_t size = f.sent_texts[k].size();
            if (placement == PageEdge::none) {
                // The tail shows a read past the value in the result and
                // makes a write there a fault; a value placed at a page
                // edge has the no-access page for that instead.
                f.heap_texts[k] = std::make_unique<char[]>(size + value_tail);
                f.texts[k] = f.heap_texts[k].get();
                std::memset(f.texts[k] + size, value_tail_byte, value_tail);
            } else {
                f.placed_texts[k] =
                    PlacedBytes(size, placement, "arg" + std::to_string(k + 1) + ".data");
                f.texts[k] = reinterpret_cast<char *>(f.placed_texts[k].data());
            }
            if (size != 0) std::memcpy(f.texts[k], f.sent_texts[k].data(), size);
            f.chars[k] = std::make_unique<char_arg>();
            f.chars[k]->reserved_0 = 0xa5a5;
            f.chars[k]->length = static_cast<uint16_t>(f.sent_texts[k].size());
            f.chars[k]->data = f.texts[k];
            s->value = f.chars[k].get();
        }
    }
}

// What a trace calls the records of the frame.
std::vector<NamedRecord> frame_records(BuiltFrame &f) {
    std::vector<NamedRecord> records{{f.words.data(), f.words.size() * 4, "frame"}};
    for (size_t k = 0; k < f.numbers.size(); ++k) {
        const std::string arg = "arg" + std::to_string(k + 1);
        if (f.numbers[k]) {
            records.push_back({f.numbers[k].get(), sizeof(double), arg});
        } else {
            records.push_back({f.chars[k].get(), sizeof(char_arg), arg});
            records.push_back({f.texts[k], f.sent_texts[k].size(), arg + ".data"});
        }
    }
    return records;
}

// Records a fault for every argument the routine wrote into that it may
// not, and collects the numeric values (and rc) as they are after the call.
void read_back(Host &host, const routine_descriptor &d, const std::vector<Arg> &args,
               const BuiltFrame &f, CallResult &result) {
    const std::string routine = routine_name(d);
    for (size_t k = 0; k < args.size(); ++k) {
        const Arg &a = args[k];
        if (is_numeric(a)) {
            const double after = *f.numbers[k];
            result.numbers.push_back(after);
            // A position the table leaves undescribed may be the routine's
            // output (INSERT_HTML's rc is one); a described input may not change.
            const uint32_t described = kind_at(d.arg_kinds, static_cast<int32_t>(k + 1));
            if (a.kind != Arg::Kind::rc && described != 0 && (described & kind_output) == 0 &&
                bits_of(after) != bits_of(a.number))
                host.record_fault(routine + " wrote into numeric input argument " +
                                  std::to_string(k + 1));
        } else if (f.chars[k]->length != f.sent_texts[k].size() || f.chars[k]->data != f.texts[k] ||
                   std::memcmp(f.texts[k], f.sent_texts[k].data(), f.sent_texts[k].size()) != 0) {
            host.record_fault(routine + " wrote into character argument " + std::to_string(k + 1));
        } else if (f.heap_texts[k] != nullptr &&
                   std::string(f.texts[k] + f.sent_texts[k].size(), value_tail) !=
                       std::string(value_tail, value_tail_byte)) {
            host.record_fault(routine + " wrote past the end of character argument " +
                              std::to_string(k + 1));
        }
    }
    if (f.rc_index >= 0) {
        const double rc = *f.numbers[static_cast<size_t>(f.rc_index)];
        result.rc = rc;
        result.rc_written = bits_of(rc) != bits_of(Arg::rc_sentinel);
    }
}

}  // namespace

CallResult Module::call(const std::string &name, const std::vector<Arg> &args, uint8_t mode,
                        Task *task) {
    CallResult result;
    const int slot = slot_of(name);
    std::optional<std::string> refused =
        slot < 0 ? std::optional<std::string>("no routine named " + name) : refusal(table_[slot], args);
    if (refused) {
        result.refused = true;
        result.refusal = *refused;
        return result;
    }
    const routine_descriptor &d = table_[slot];
    BuiltFrame f;
    const PageEdge placement = host_->settings().text_placement;
    if (placement != PageEdge::none || host_->settings().block_placement == BlockPlacement::page_end)
        report_page_edge_faults();
    build_frame(f, args, &(task != nullptr ? *task : host_->current_task()).record, mode, placement);
    const std::vector<uint32_t> frame_before = f.words;

    host_->enter_call(host_->naming() ? frame_records(f) : std::vector<NamedRecord>{},
                      __builtin_frame_address(0));
    host_->sync_settings();
    result.returned = static_cast<int32_t>(host_->enter_module(
        routine_name(d).c_str(), reinterpret_cast<const void *>(entries_[static_cast<size_t>(slot)]),
        {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f.frame()))}));
    host_->leave_call();
    result.reported_status = host_->reported_status();

    if (f.words != frame_before) host_->record_fault(routine_name(d) + " changed its call frame");
    read_back(*host_, d, args, f, result);
    // Every routine names its package by its first argument.
    const double id = !args.empty() && is_numeric(args[0]) ? args[0].number : 0.5;
    const package *target = id >= -2147483648.0 && id < 2147483648.0
                                ? host_->find_package(static_cast<int32_t>(id))
                                : nullptr;
    host_->check_call(target);
    return result;
}

}  // namespace tvx::host
