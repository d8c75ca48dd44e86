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
    if (a.width >= 0 && static_cast<size_t>(a.width) > t.size()) t.resize(static_cast<size_t>(a.width), ' ');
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

CallResult Module::call(const std::string &name, const std::vector<Arg> &args, uint8_t mode,
                        Task *task) {
    CallResult result;
    auto refuse = [&](const std::string &why) {
        result.refused = true;
        result.refusal = why;
        return result;
    };
    const int slot = slot_of(name);
    if (slot < 0) return refuse("no routine named " + name);
    const routine_descriptor &d = table_[slot];
    const std::string routine(d.name, strnlen(d.name, sizeof d.name));
    const size_t n = args.size();
    if (n < d.min_args)
        return refuse(routine + " takes at least " + std::to_string(d.min_args) + " arguments, " +
                      std::to_string(n) + " given");
    if (d.max_args != 0 && n > d.max_args)
        return refuse(routine + " takes at most " + std::to_string(d.max_args) + " arguments, " +
                      std::to_string(n) + " given");
    // Only the positions the table describes are checked; later ones may
    // arrive with either type, and the routine checks them itself.
    for (size_t k = 1; k <= n && k <= kind_positions; ++k) {
        const uint32_t code = kind_at(d.arg_kinds, static_cast<int32_t>(k));
        if (code == 0) continue;
        const uint32_t type = type_word_of(args[k - 1]) & 0xffu;
        const bool ok = (type == arg_numeric && (code & kind_numeric) != 0) ||
                        (type == arg_character && (code & kind_character) != 0);
        if (!ok)
            return refuse("argument " + std::to_string(k) + " of " + routine + " must be " +
                          kind_word(code));
    }
    for (size_t k = 0; k < n; ++k)
        if (!is_numeric(args[k]) && padded_text(args[k]).size() > 0xffff)
            return refuse("argument " + std::to_string(k + 1) + " is longer than 65535 bytes");

    // Every value lives in a block of its own, exactly as long as the value,
    // so that a read past a value's end is a read past a block.
    std::vector<std::unique_ptr<double>> numbers(n);
    std::vector<std::unique_ptr<char[]>> texts(n);
    std::vector<std::string> sent_texts(n);
    std::vector<std::unique_ptr<char_arg>> chars(n);
    std::vector<uint32_t> frame_words((sizeof(call_frame) + 8 * n) / 4);
    auto *frame = reinterpret_cast<call_frame *>(frame_words.data());
    fill_gaps(frame, sizeof(call_frame));
    Task &on = task != nullptr ? *task : host_->current_task();
    frame->task = &on.record;
    frame->mode = mode;
    frame->arg_count = static_cast<int32_t>(n);
    int rc_index = -1;
    for (size_t k = 0; k < n; ++k) {
        const Arg &a = args[k];
        arg_slot *s = frame_slot(frame, static_cast<int32_t>(k + 1));
        s->type = type_word_of(a);
        if (is_numeric(a)) {
            numbers[k] = std::make_unique<double>(a.number);
            s->value = numbers[k].get();
            if (a.kind == Arg::Kind::rc && rc_index < 0) rc_index = static_cast<int>(k);
        } else {
            sent_texts[k] = padded_text(a);
            texts[k] = std::make_unique<char[]>(sent_texts[k].size());
            std::memcpy(texts[k].get(), sent_texts[k].data(), sent_texts[k].size());
            chars[k] = std::make_unique<char_arg>();
            chars[k]->reserved_0 = 0xa5a5;
            chars[k]->length = static_cast<uint16_t>(sent_texts[k].size());
            chars[k]->data = texts[k].get();
            s->value = chars[k].get();
        }
    }
    const std::vector<uint32_t> frame_before = frame_words;

    std::vector<NamedRecord> records;
    if (host_->naming()) {
        records.push_back({frame_words.data(), frame_words.size() * 4, "frame"});
        for (size_t k = 0; k < n; ++k) {
            const std::string arg = "arg" + std::to_string(k + 1);
            if (numbers[k]) {
                records.push_back({numbers[k].get(), sizeof(double), arg});
            } else {
                records.push_back({chars[k].get(), sizeof(char_arg), arg});
                records.push_back({texts[k].get(), sent_texts[k].size(), arg + ".data"});
            }
        }
    }
    host_->enter_call(std::move(records), __builtin_frame_address(0));
    host_->sync_settings();
    result.returned = entries_[static_cast<size_t>(slot)](frame);
    host_->leave_call();
    result.reported_status = host_->reported_status();

    if (frame_words != frame_before) host_->record_fault(routine + " changed its call frame");
    for (size_t k = 0; k < n; ++k) {
        const Arg &a = args[k];
        if (is_numeric(a)) {
            const double after = *numbers[k];
            result.numbers.push_back(after);
            // A position the table leaves undescribed may be the routine's
            // output (INSERT_HTML's rc is one); a described input may not change.
            const uint32_t described = kind_at(d.arg_kinds, static_cast<int32_t>(k + 1));
            if (a.kind != Arg::Kind::rc && described != 0 && (described & kind_output) == 0 &&
                bits_of(after) != bits_of(a.number))
                host_->record_fault(routine + " wrote into numeric input argument " +
                                    std::to_string(k + 1));
        } else if (chars[k]->length != sent_texts[k].size() || chars[k]->data != texts[k].get() ||
                   std::memcmp(texts[k].get(), sent_texts[k].data(), sent_texts[k].size()) != 0) {
            host_->record_fault(routine + " wrote into character argument " + std::to_string(k + 1));
        }
    }
    if (rc_index >= 0) {
        const double rc = *numbers[static_cast<size_t>(rc_index)];
        result.rc = rc;
        result.rc_written = bits_of(rc) != bits_of(Arg::rc_sentinel);
    }
    host_->check();
    return result;
}

}  // namespace tvx::host
