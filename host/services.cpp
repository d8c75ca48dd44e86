// The host services, one function per (component, routine), each with
// exactly the arguments the module's bridge stub passes. Every call is
// recorded with its argument words and the texts it carried; arguments the
// interface fixes (the zeros, the kinds, the room) are checked, and a wrong
// one is recorded as a fault.
#include <cstdarg>
#include <cstring>

#include "host/internal.h"

namespace tvx::host {

namespace {

uint32_t word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t word(int32_t v) { return static_cast<uint32_t>(v); }
uint32_t word(uint32_t v) { return v; }

// Null or a length of 0 or less gives an empty string, so the services can record a faulty
// argument before they have checked it.
std::string bytes(const void *p, int32_t n) {
    if (p == nullptr || n <= 0) return {};
    return std::string(static_cast<const char *>(p), static_cast<size_t>(n));
}

// One service call being served: collects what is recorded and checks the
// fixed arguments.
class Serving {
public:
    Serving(Host &host, int component, int routine, const char *name,
            std::initializer_list<uint32_t> args)
        : host_(host), lean_(host.lean()) {
        if (lean_) return;
        host.check_used_flag(component);
        call_.component = component;
        call_.routine = routine;
        call_.name = name;
        call_.args = args;
        if (host.naming())
            for (uint32_t w : call_.args) call_.arg_names.push_back(host.name_of(w));
        call_.sequence = host.take_sequence();
    }
    Host &host() { return host_; }
    void text(std::string t) {
        if (!lean_) call_.texts.push_back(std::move(t));
    }
    // The bytes are copied only when the call is recorded.
    void text(const void *p, int32_t n) {
        if (!lean_) call_.texts.push_back(bytes(p, n));
    }
    void text(const char *t) {
        if (!lean_) call_.texts.emplace_back(t);
    }
    void arg(uint32_t w) {
        if (lean_) return;
        call_.args.push_back(w);
        if (host_.naming()) call_.arg_names.push_back(host_.name_of(w));
    }
    void expect(bool ok, const std::string &what) {
        if (!ok) host_.record_fault(call_.name + ": " + what);
    }
    // No string is made for a check that passes.
    void expect(bool ok, const char *what) {
        if (!ok) host_.record_fault(call_.name + ": " + what);
    }
    int32_t done(int32_t result) {
        if (lean_) return result;
        call_.result = result;
        host_.record_call(std::move(call_));
        return result;
    }
    int32_t done(uint32_t status) { return done(static_cast<int32_t>(status)); }

private:
    Host &host_;
    bool lean_;
    ServiceCall call_;
};

#define TVX_SERVE(name, ...)                                                      \
    Host *host_ptr = Host::active();                                              \
    if (host_ptr == nullptr) return static_cast<int32_t>(host_status_unassigned); \
    host_ptr->check_service_alignment(#name, __builtin_frame_address(0));         \
    Serving s(*host_ptr, name##_component, name##_routine, #name, {__VA_ARGS__})

bool is_name_char(char c, bool first) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    return letter || (digit && !first);
}

bool transcode_in_place(TranscodeMode mode, char *text) {
    switch (mode) {
    case TranscodeMode::utf8_to_latin1: {
        // Two-byte sequences led by c2 or c3 become one byte; other bytes are copied as they are.
        // For c3 a9, (0x03 << 6) | 0x29 gives e9. `w` never passes `r`, so no unread byte is
        // overwritten, and `next` is at worst the terminator because text[r] is not NUL.
        bool rewrote = false;
        size_t r = 0, w = 0;
        while (text[r] != 0) {
            const auto c = static_cast<unsigned char>(text[r]);
            const auto next = static_cast<unsigned char>(text[r + 1]);
            if ((c == 0xc2 || c == 0xc3) && (next & 0xc0) == 0x80) {
                text[w++] = static_cast<char>(((c & 0x1f) << 6) | (next & 0x3f));
                r += 2;
                rewrote = true;
            } else {
                text[w++] = text[r++];
            }
        }
        text[w] = 0;
        return rewrote;
    }
    // Reports a rewrite while leaving the text as it was, so a caller sees "rewritten" with
    // unchanged bytes. upper_case likewise reports one even when it found no letter to change.
    case TranscodeMode::always_rewrite: return true;
    case TranscodeMode::to_nothing: text[0] = 0; return true;
    case TranscodeMode::upper_case:
        for (char *p = text; *p != 0; ++p)
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
        return true;
    case TranscodeMode::never: return false;
    case TranscodeMode::drops_terminator:
        // A faulty transcoder: it writes over the NUL it was given, so the
        // caller must not search past its own buffer for one.
        text[std::strlen(text)] = '#';
        return true;
    }
    return false;
}

}  // namespace

namespace services {

// Stands in each vector slot that install_services gives no service. It takes no parameters, yet
// can be called with any, because under cdecl the caller removes them from the stack. It leaves a
// fault but no call record.
int32_t TVX_CDECL unassigned() {
    if (Host *host = Host::active())
        host->record_fault("call of a host vector slot that offers no service");
    return static_cast<int32_t>(host_status_unassigned);
}

int32_t TVX_CDECL host_find_gcb(void *directory, int32_t kind, const char *name, int32_t name_len,
                                void **out, int32_t zero) {
    TVX_SERVE(host_find_gcb, word(directory), word(kind), word(name), word(name_len), word(out),
              word(zero));
    s.text(name, name_len);
    if (kind != 2) s.expect(false, "kind " + std::to_string(kind) + ", not 2");
    s.expect(zero == 0, "last argument not 0");
    Host &h = s.host();
    if (h.find_task_by_directory(directory) == nullptr) {
        s.expect(false, "directory handle is no task's");
        return s.done(host_status_bad_handle);
    }
    const HostSettings &set = h.settings();
    // The length is tested before memcmp, so a shorter name is never read beyond its end.
    const bool named = name != nullptr && name_len == 8 && std::memcmp(name, TVX_GCB_NAME, 8) == 0;
    const bool found = named && h.has_control_block();
    // Without a match the status is the flagged not-found one and *out is not written. With a
    // match *out gets the record's address and the status is 0, unless find_gcb_leaves_null is
    // set: then it is 0 with *out untouched. find_gcb_status, applied last, replaces the status
    // only and does not take back an address already written.
    uint32_t status = found ? 0u : static_cast<uint32_t>(host_status_gcb_not_found_flagged);
    if (found && set.find_gcb_leaves_null) {
        status = 0;
    } else if (found) {
        s.expect(out != nullptr, "no out address");
        if (out != nullptr) *out = &h.control_block().record;
    }
    if (set.find_gcb_status) status = *set.find_gcb_status;
    return s.done(status);
}

int32_t TVX_CDECL host_check_name(int32_t zero, const char *name, int32_t len) {
    TVX_SERVE(host_check_name, word(zero), word(name), word(len));
    s.text(name, len);
    s.expect(zero == 0, "first argument not 0");
    // The length must lie between 1 and check_name_max. The loop tests `ok` first, so it reads
    // nothing after a failed check and stops at the first bad character: "A1" passes, "1A" does
    // not.
    bool ok = name != nullptr && len >= 1 && len <= s.host().settings().check_name_max;
    for (int32_t i = 0; ok && i < len; ++i) ok = is_name_char(name[i], i == 0);
    return s.done(ok ? 0u : host_status_bad_name);
}

int32_t TVX_CDECL host_memcmp(const void *a, const void *b, int32_t n) {
    TVX_SERVE(host_memcmp, word(a), word(b), word(n));
    s.text(a, n);
    s.text(b, n);
    // Length 0 compares equal without looking at the pointers, so null is accepted there. A
    // negative length is a fault but also returns 0.
    if (n <= 0) {
        s.expect(n == 0, "negative length");
        return s.done(0);
    }
    if (a == nullptr || b == nullptr) {
        s.expect(false, "null pointer with a length");
        return s.done(1);
    }
    const int r = std::memcmp(a, b, static_cast<size_t>(n));
    // memcmp promises only the sign of its result; reducing it to -1, 0 or 1 keeps traces
    // comparable between runs and builds.
    return s.done(r < 0 ? -1 : r > 0 ? 1 : 0);
}

// Equality under the host's case folding, the same table as host_context's.
int32_t TVX_CDECL host_names_equal(const char *a, int32_t a_len, const char *b, int32_t b_len) {
    TVX_SERVE(host_names_equal, word(a), word(a_len), word(b), word(b_len));
    s.text(a, a_len);
    s.text(b, b_len);
    s.expect(a_len >= 0 && b_len >= 0, "negative length");
    // Two names of length 0 are equal; a negative length never is, even when both lengths match.
    if (a_len != b_len || a_len < 0) return s.done(0);
    const uint8_t *fold = case_fold_table();
    // The casts keep the index within 0 to 255; a plain char may be signed, and a byte such as e9
    // would then index before the table.
    for (int32_t i = 0; i < a_len; ++i)
        if (fold[static_cast<uint8_t>(a[i])] != fold[static_cast<uint8_t>(b[i])]) return s.done(0);
    return s.done(1);
}

// Always moves the block, so a caller that keeps using the old address is
// caught by the accounting (or by the sanitizer).
int32_t TVX_CDECL host_realloc(host_allocator *allocator, void *block, uint32_t old_size, void **out,
                               uint32_t new_size, uint32_t flag) {
    TVX_SERVE(host_realloc, word(allocator), word(block), word(old_size), word(out), word(new_size),
              word(flag));
    Host &h = s.host();
    Allocator *a = h.find_allocator(allocator);
    if (a == nullptr) {
        s.expect(false, "not an allocator of this host");
        return s.done(host_status_bad_handle);
    }
    if (out == nullptr) {
        s.expect(false, "no address for the new block");
        return s.done(host_status_bad_block);
    }
    // A block made while the host is lean has no record to check it against.
    const bool unrecorded = h.lean() && block != nullptr && !a->owns(block);
    // A null block goes only with old size 0, which makes the call a plain allocation. A recorded
    // block must have exactly the stated size.
    if (!unrecorded && (block == nullptr ? old_size != 0 : a->size_of(block) != old_size)) {
        s.expect(false,
                 "old block is not a live " + std::to_string(old_size) + "-byte block of " + a->owner());
        return s.done(host_status_bad_block);
    }
    // Returns success with *out unwritten and the old block still live, so a caller that looks
    // only at the status can be observed.
    if (h.settings().realloc_gives_no_block) return s.done(0);
    // The new block is made before the old one is released. When there is no memory, the caller
    // therefore still owns its old block and *out is unchanged.
    void *fresh = a->allocate(new_size, flag);
    if (fresh == nullptr) return s.done(host_status_no_memory);
    if (block != nullptr) {
        // Copies the smaller of the two sizes: going from 100 to 40 bytes or from 40 to 100 copies
        // 40. Bytes beyond the old size are not filled in here.
        std::memcpy(fresh, block, old_size < new_size ? old_size : new_size);
        a->release(block, old_size, release_plain);
    }
    *out = fresh;
    return s.done(0);
}

int32_t TVX_CDECL host_transcode(void *transcoder, char *text) {
    TVX_SERVE(host_transcode, word(transcoder), word(text));
    Host &h = s.host();
    if (!h.has_control_block() || transcoder != &h.control_block().transcoder) {
        s.expect(false, "not the control block's transcoder");
        return s.done(0);
    }
    if (text == nullptr) {
        s.expect(false, "no text");
        return s.done(0);
    }
    s.text(text);
    const size_t given = std::strlen(text);
    const TranscodeMode mode = h.control_block().transcoder.mode;
    bool rewrote = transcode_in_place(mode, text);
    if (const uint32_t more = h.settings().transcode_appends;
        more > 0 && mode != TranscodeMode::drops_terminator) {
        const gcb_dmp &g = h.control_block().record;
        const size_t now = std::strlen(text);
        if (g.scratch != nullptr && text >= g.scratch && g.scratch_size > 0 &&
            static_cast<size_t>(text - g.scratch) + now + more < static_cast<size_t>(g.scratch_size)) {
            std::memset(text + now, '+', more);
            text[now + more] = 0;
            rewrote = true;
        }
    }
    // A transcoder that lost the terminator leaves exactly the bytes it was given.
    if (mode == TranscodeMode::drops_terminator)
        s.text(text, static_cast<int32_t>(given));
    else
        s.text(text);
    return s.done(rewrote ? 1 : 0);
}

int32_t TVX_CDECL host_status_to_rc(uint32_t status, int32_t zero) {
    TVX_SERVE(host_status_to_rc, word(status), word(zero));
    s.expect(zero == 0, "second argument not 0");
    return s.done(Host::status_to_rc(status));
}

int32_t TVX_CDECL host_status_message(host_task *task, char *buffer, uint32_t status, int32_t room,
                                      int32_t zero1, int32_t zero2) {
    TVX_SERVE(host_status_message, word(task), word(buffer), word(status), word(room), word(zero1),
              word(zero2));
    s.expect(s.host().find_task(task) != nullptr, "not a task of this host");
    if (room != message_text_room) s.expect(false, "room " + std::to_string(room) + ", not 512");
    s.expect(zero1 == 0 && zero2 == 0, "last arguments not 0");
    // Noted before the buffer is checked, so the status counts as reported even when the text has
    // nowhere to go.
    s.host().note_reported_status(status);
    if (buffer == nullptr || room <= 0) {
        s.expect(false, "no room for the text");
        return s.done(0);
    }
    std::string text = Host::message_text(status);
    // One byte is kept for the NUL: a room of 512 holds at most 511 characters. The returned
    // length leaves the NUL out.
    if (text.size() > static_cast<size_t>(room - 1)) text.resize(static_cast<size_t>(room - 1));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    s.text(text);
    return s.done(static_cast<int32_t>(text.size()));
}

int32_t TVX_CDECL host_report_status(int32_t zero, uint32_t status) {
    TVX_SERVE(host_report_status, word(zero), word(status));
    s.expect(zero == 0, "first argument not 0");
    s.host().note_reported_status(status);
    s.text(Host::message_text(status));
    return s.done(0);
}

int32_t TVX_CDECL host_log_write(int32_t pieces, ...) {
    Host *host = Host::active();
    if (host == nullptr) return static_cast<int32_t>(host_status_unassigned);
    host->check_service_alignment("host_log_write", __builtin_frame_address(0));
    Serving s(*host, host_log_write_component, host_log_write_routine, "host_log_write", {word(pieces)});
    if (pieces < 0 || pieces > 16) {
        s.expect(false, "piece count " + std::to_string(pieces));
        return s.done(host_status_bad_handle);
    }
    std::va_list ap;
    va_start(ap, pieces);
    for (int32_t i = 0; i < pieces; ++i) {
        const void *address = va_arg(ap, const void *);
        const int32_t length = va_arg(ap, int32_t);
        s.arg(word(address));
        s.arg(word(length));
        s.expect(length >= 0 && (address != nullptr || length == 0), "bad piece");
        s.text(address, length);
    }
    va_end(ap);
    return s.done(0);
}

int32_t TVX_CDECL host_fatal(int32_t error, int32_t zero) {
    TVX_SERVE(host_fatal, word(error), word(zero));
    s.expect(zero == 0, "second argument not 0");
    // The real host ends the task here; this one returns so that a test can
    // see what the module does next.
    return s.done(0);
}

int32_t TVX_CDECL host_release_file(void *file_reference, uint32_t release_context) {
    TVX_SERVE(host_release_file, word(file_reference), word(release_context));
    // The name is recorded before the release, which clears the marker tested here. Bad references
    // are only passed over at this point; release_file_reference records the fault for them.
    if (file_reference != nullptr) {
        FileReferenceRecord rec;
        std::memcpy(&rec, file_reference, sizeof rec);
        if (rec.marker == file_reference_marker)
            s.text(std::string(rec.name, strnlen(rec.name, sizeof rec.name)));
    }
    return s.done(s.host().release_file_reference(file_reference, release_context));
}

int32_t TVX_CDECL host_get_option(const char *name, int32_t name_len, int32_t zero1, int32_t zero2,
                                  int32_t zero3, void *result, int32_t zero4, host_task *task) {
    TVX_SERVE(host_get_option, word(name), word(name_len), word(zero1), word(zero2), word(zero3),
              word(result), word(zero4), word(task));
    const std::string option = bytes(name, name_len);
    s.text(option);
    s.expect(zero1 == 0 && zero2 == 0 && zero3 == 0 && zero4 == 0, "a zero argument not 0");
    s.expect(s.host().find_task(task) != nullptr, "not a task of this host");
    if (option != "YEARCUTOFF") return s.done(host_status_unknown_option);
    const HostSettings &set = s.host().settings();
    // The year is written only when the configured result is 0; any other result is returned with
    // the caller's memory untouched.
    if (set.get_option_result == 0) {
        s.expect(result != nullptr, "no result address");
        if (result != nullptr) std::memcpy(result, &set.year_cutoff, sizeof set.year_cutoff);
    }
    return s.done(set.get_option_result);
}

int32_t TVX_CDECL host_fill_name8(char *name8) {
    TVX_SERVE(host_fill_name8, word(name8));
    // The name is cut or padded with spaces to exactly 8 characters, so "AB" gets six spaces. The
    // caller receives those 8 bytes without a terminator.
    std::string name = s.host().settings().short_name.substr(0, 8);
    name.resize(8, ' ');
    s.text(name);
    if (name8 == nullptr) {
        s.expect(false, "no address");
        return s.done(host_status_bad_handle);
    }
    std::memcpy(name8, name.data(), 8);
    return s.done(0);
}

int32_t TVX_CDECL host_set_instance(host_task *task, int32_t slot, void *record) {
    TVX_SERVE(host_set_instance, word(task), word(slot), word(record));
    Task *t = s.host().find_task(task);
    if (t == nullptr) {
        s.expect(false, "not a task of this host");
        return s.done(host_status_bad_handle);
    }
    // The sign is tested before the cast, which would turn a negative slot into a huge index.
    if (slot < 0 || static_cast<size_t>(slot) >= t->slots.size()) {
        s.expect(false, "slot " + std::to_string(slot) + " out of range");
        return s.done(host_status_bad_handle);
    }
    // With leave_slot_empty the call still returns 0, so the caller meets a slot that was never
    // filled in spite of the success.
    if (!s.host().settings().leave_slot_empty) t->slots[static_cast<size_t>(slot)] = record;
    return s.done(0);
}

int32_t TVX_CDECL host_service_1_2(void *argument) {
    TVX_SERVE(host_service_1_2, word(argument));
    return s.done(0);
}

}  // namespace services

void install_services(std::array<ServiceVector, host_component_count> &vectors) {
    const auto unassigned = reinterpret_cast<host_routine>(&services::unassigned);
    // Every slot is filled first and the real services are then written over it, so a call through
    // a slot without a service reaches `unassigned` and not a null pointer.
    for (ServiceVector &v : vectors) v.fill(unassigned);
        // The cast to the service's own type makes a signature that drifts from
        // the shared list fail to compile.
#define TVX_INSTALL(name, c, n, params, args)                            \
    static_assert(n < vector_slots, "routine number beyond the vector"); \
    vectors[c][n] = reinterpret_cast<host_routine>(static_cast<name##_fn>(&services::name));
    TVX_HOST_SERVICES(TVX_INSTALL)
#undef TVX_INSTALL
    vectors[host_log_write_component][host_log_write_routine] =
        reinterpret_cast<host_routine>(static_cast<host_log_write_fn>(&services::host_log_write));
}

}  // namespace tvx::host
