// The host services as the module reaches them: through the vector slot of
// their (component, routine), with the service's own arguments.
#include <cpuid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/statuses.h"
#include "host_test_support.h"

namespace tvx::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::HostTest;

// Helpers shared by the service tests below. TVX_SERVICE turns a service's name into a call
// through its slot, so these tests go in by the same door as the module.
class ServicesTest : public HostTest {
protected:
    // Read from the current task at the time of the call, since host_find_gcb takes a pointer that
    // is not its directory handle for a fault.
    void *directory() { return host.current_task().directory.gcb_directory; }
    // Returns the status unmasked, flag bits and all, so a test for one failure must apply
    // host_flag_mask first. The name's length is passed without its terminator: 8 for "_GCB_DMP".
    int32_t find_gcb(void **out, const char *name = TVX_GCB_NAME) {
        return TVX_SERVICE(host, host_find_gcb)(directory(), 2, name,
                                                static_cast<int32_t>(std::strlen(name)), out, 0);
    }
};

TEST_F(ServicesTest, FindGcbStoresTheControlBlockWhenItExists) {
    // The first call makes the block exist. FindGcbNotFoundCarriesHostFlagsAndStoresNothing
    // searches before making it and is told that it is not there.
    host.control_block();
    void *out = nullptr;
    EXPECT_EQ(find_gcb(&out), 0);
    EXPECT_EQ(out, &host.control_block().record);
    ASSERT_EQ(host.count_calls("host_find_gcb"), 1u);
    const ServiceCall &c = host.calls().back();
    EXPECT_EQ(c.component, 30);
    EXPECT_EQ(c.routine, 167);
    EXPECT_THAT(c.texts, ElementsAre("_GCB_DMP"));
    // The count takes in the plain numbers too: directory, 2, name, length, out and the closing 0.
    EXPECT_EQ(c.args.size(), 6u);
}

// The stub's byte must be exactly 1 when its service begins: the host
// reads the array after the call, and 0, 2 or another component's byte is
// a stub that does not mark what it uses.
TEST_F(ServicesTest, EveryCallNeedsItsComponentsUsedFlagSetToOne) {
    host.control_block();
    void *out = nullptr;
    uint8_t *flags = host.context()->used_flags;
    // Calls through the table directly, so that the flag the service meets is the byte the test
    // has just written. find_gcb() goes through TVX_SERVICE instead and needs no flag set here.
    const auto check_name = [&] {
        return reinterpret_cast<host_check_name_fn>(
            host.context()->services[host_check_name_component][host_check_name_routine])(0, "A", 1);
    };
    EXPECT_EQ(find_gcb(&out), 0);
    EXPECT_EQ(flags[host_find_gcb_component], 1) << "left for the host to read";
    EXPECT_THAT(take_faults(), IsEmpty());
    for (const uint8_t flag : {uint8_t{0}, uint8_t{2}, uint8_t{0xff}}) {
        flags[host_check_name_component] = flag;
        check_name();
        // Exactly one fault per pass: take_faults() has to empty the list as it hands it over, or
        // the second flag value would find two.
        EXPECT_THAT(take_faults(),
                    ElementsAre(HasSubstr("used flag " + std::to_string(flag) + ", not 1")))
            << int(flag);
    }
    // Set for another component (memcmp's is 1): still a fault.
    flags[host_check_name_component] = 0;
    flags[host_memcmp_component] = 1;
    check_name();
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("used flag 0, not 1")));
    // The same byte that did not help host_check_name is enough for host_memcmp, which belongs to
    // that component.
    EXPECT_EQ(TVX_SERVICE(host, host_memcmp)("ab", "ab", 2), 0);
    EXPECT_THAT(take_faults(), IsEmpty());
}

TEST_F(ServicesTest, FindGcbNotFoundCarriesHostFlagsAndStoresNothing) {
    // An address that is neither null nor a control block, so an untouched out can be told from
    // one that was set to null.
    void *sentinel = &host;
    void *out = sentinel;
    const uint32_t status = static_cast<uint32_t>(find_gcb(&out));
    EXPECT_NE(status, host_status_gcb_not_found) << "flags prove that the caller masks them";
    EXPECT_EQ(status & host_flag_mask, host_status_gcb_not_found);
    EXPECT_EQ(out, sentinel);

    // Now the block exists, and a name that differs only in its last letter must still miss: the
    // search goes by the name, not by whether there is a block.
    host.control_block();
    EXPECT_EQ(static_cast<uint32_t>(find_gcb(&out, "_GCB_DMQ")) & host_flag_mask,
              host_status_gcb_not_found);
    EXPECT_EQ(out, sentinel);
}

TEST_F(ServicesTest, FindGcbSettingsOverrideTheAnswer) {
    host.control_block();
    // Success with a null pointer is an answer the host can give, so a caller has to check the
    // pointer as well as the status.
    host.settings().find_gcb_leaves_null = true;
    void *out = nullptr;
    EXPECT_EQ(find_gcb(&out), 0);
    EXPECT_EQ(out, nullptr);

    host.settings().find_gcb_leaves_null = false;
    // Handed back as it stands, with no flags added or removed. The top bit makes it negative as
    // an int32_t, hence the cast before comparing.
    host.settings().find_gcb_status = 0x80001234u;
    EXPECT_EQ(static_cast<uint32_t>(find_gcb(&out)), 0x80001234u);
}

TEST_F(ServicesTest, FindGcbWithAForeignHandleIsAFault) {
    int not_a_directory = 0;
    void *out = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(
                  TVX_SERVICE(host, host_find_gcb)(&not_a_directory, 2, "_GCB_DMP", 8, &out, 0)),
              host_status_bad_handle);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("directory handle")));
}

TEST_F(ServicesTest, CheckNameAcceptsOnlyHostNames) {
    struct Case {
        std::string name;
        int32_t max;
        bool ok;
    };
    // The limit is inclusive: with a maximum of 8 the eight letters of ABCDEFGH pass and the nine
    // of ABCDEFGHI do not. An empty name, a leading digit, a hyphen and a blank are refused
    // whatever the length.
    const Case cases[] = {
        {"MYCAT", 32, true},   {"_x1", 32, true},       {"a", 32, true},
        {"", 32, false},       {"1ABC", 32, false},     {"MY-CAT", 32, false},
        {"MY CAT", 32, false}, {"ABCDEFGHI", 8, false}, {"ABCDEFGH", 8, true},
    };
    for (const Case &c : cases) {
        host.settings().check_name_max = c.max;
        const int32_t r =
            TVX_SERVICE(host, host_check_name)(0, c.name.data(), static_cast<int32_t>(c.name.size()));
        EXPECT_EQ(r == 0, c.ok) << "'" << c.name << "' max " << c.max;
        if (!c.ok) {
            EXPECT_EQ(static_cast<uint32_t>(r), host_status_bad_name);
        }
    }
}

TEST_F(ServicesTest, NamesEqualFoldsCaseOnlyForLetters) {
    struct Case {
        std::string a, b;
        int32_t equal;
    };
    // The result is 1 for equal, the reverse of host_memcmp's 0. The last two rows are pairs that
    // differ only in bit 0x20, as "a" and "A" do: 0x5b against 0x7b, and 0xe9 against 0xc9.
    // Folding by that bit alone would call them equal. "ENC" shows that a common beginning is not
    // enough.
    const Case cases[] = {{"encoding", "ENCODING", 1},
                          {"Viewer_Type", "VIEWER_TYPE", 1},
                          {"ENC", "ENCODING", 0},
                          {"", "", 1},
                          {"[", "{", 0},
                          {"\xe9", "\xc9", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(TVX_SERVICE(host, host_names_equal)(c.a.data(), static_cast<int32_t>(c.a.size()),
                                                      c.b.data(), static_cast<int32_t>(c.b.size())),
                  c.equal)
            << c.a << " / " << c.b;
}

TEST_F(ServicesTest, MemcmpComparesExactlyNBytes) {
    // Seven bytes end just before the x and the y, so the difference in the eighth is not seen. A
    // count of 0 compares nothing and finds "a" and "b" equal.
    EXPECT_EQ(TVX_SERVICE(host, host_memcmp)("FILEREFx", "FILEREFy", 7), 0);
    EXPECT_NE(TVX_SERVICE(host, host_memcmp)("FILEREF", "fileref", 7), 0);
    EXPECT_EQ(TVX_SERVICE(host, host_memcmp)("a", "b", 0), 0);
    // The record of the first call holds the seven bytes compared, not the eight-byte literals
    // that were passed.
    EXPECT_THAT(host.calls().front().texts, ElementsAre("FILEREF", "FILEREF"));
}

class ReallocTest : public ServicesTest {
protected:
    Allocator &a() { return *host.control_block().allocator; }
    // On success the new block goes to *out and 0 comes back; on failure *out keeps its value. The
    // old size must be the block's true size, or 0 with a null block.
    int32_t realloc(void *block, uint32_t old_size, void **out, uint32_t new_size, uint32_t flag) {
        return TVX_SERVICE(host, host_realloc)(a().ops(), block, old_size, out, new_size, flag);
    }
};

TEST_F(ReallocTest, GrowsFromNothingAndKeepsContents) {
    void *scratch = nullptr;
    ASSERT_EQ(realloc(nullptr, 0, &scratch, 4, alloc_zeroed), 0);
    std::memcpy(scratch, "abc", 4);
    // Starts as the old address, so the comparison after the call fails both when the block stays
    // in place and when nothing is stored.
    void *grown = scratch;
    ASSERT_EQ(realloc(scratch, 4, &grown, 10, alloc_zeroed), 0);
    EXPECT_NE(grown, scratch) << "the block always moves";
    EXPECT_FALSE(a().owns(scratch));
    // Ten bytes in all: the four copied, "abc" with its terminator, then six new ones that have to
    // be zero.
    EXPECT_EQ(std::memcmp(grown, "abc\0\0\0\0\0\0\0", 10), 0) << "new bytes zero-filled under flag 2";
    void *shrunk = nullptr;
    ASSERT_EQ(realloc(grown, 10, &shrunk, 2, alloc_plain), 0);
    EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
    EXPECT_EQ(a().size_of(shrunk), 2u);
    // The size given to release is the size after the last reallocation, 2 here, not the 10 or the
    // 4 the block had before.
    a().release(shrunk, 2, 0);
    EXPECT_THAT(host.faults(), IsEmpty());
}

TEST_F(ReallocTest, FailureLeavesTheOldBlockAndStoresNothing) {
    void *block = a().allocate(8, alloc_plain);
    std::memcpy(block, "12345678", 8);
    // Counted from this call, so the allocation above is not the one that fails: the next request
    // is.
    host.fault_plan().fail_nth(1);
    void *out = &host;
    EXPECT_EQ(static_cast<uint32_t>(realloc(block, 8, &out, 16, alloc_plain)), host_status_no_memory);
    EXPECT_EQ(out, &host);
    // The old block still belongs to the caller after a failure, contents intact, and the caller
    // must release it, as the last line does.
    ASSERT_TRUE(a().owns(block));
    EXPECT_EQ(std::memcmp(block, "12345678", 8), 0);
    EXPECT_EQ(host.fault_plan().injected(), 1);
    a().release(block, 8, 0);
}

TEST_F(ReallocTest, WrongOldSizeIsRefusedLikeARelease) {
    void *block = a().allocate(8, alloc_plain);
    void *out = nullptr;
    // Claiming 9 bytes for an 8-byte block is refused before anything changes: the block is still
    // released with its true 8 at the end. A null block is accepted only with an old size of 0, so
    // 3 is refused as well.
    EXPECT_EQ(static_cast<uint32_t>(realloc(block, 9, &out, 16, 0)), host_status_bad_block);
    EXPECT_EQ(static_cast<uint32_t>(realloc(nullptr, 3, &out, 16, 0)), host_status_bad_block);
    EXPECT_EQ(out, nullptr);
    EXPECT_THAT(take_faults(),
                ElementsAre(HasSubstr("not a live 9-byte block"), HasSubstr("not a live 3-byte block")));
    a().release(block, 8, 0);
}

TEST_F(ServicesTest, TranscodeRewritesInPlaceNeverLonger) {
    struct Case {
        TranscodeMode mode;
        std::string in, out;
        int32_t rewrote;
    };
    // In the first row two pairs shrink to one byte each, c3 a9 to e9 and c2 a0 to a0, which takes
    // nine bytes to seven. A sequence cut short, as in "bad\xc3", leaves the whole text alone and
    // returns 0. A nonzero result does not prove a difference: always_rewrite reports a rewrite of
    // text that comes out the same.
    const Case cases[] = {
        {TranscodeMode::utf8_to_latin1, "caf\xc3\xa9 \xc2\xa0x", "caf\xe9 \xa0x", 1},
        {TranscodeMode::utf8_to_latin1, "plain", "plain", 0},
        {TranscodeMode::utf8_to_latin1, "bad\xc3", "bad\xc3", 0},
        {TranscodeMode::always_rewrite, "same", "same", 1},
        {TranscodeMode::to_nothing, "gone", "", 1},
        {TranscodeMode::upper_case, "Mixed 1", "MIXED 1", 1},
        {TranscodeMode::never, "kept", "kept", 0},
    };
    for (const Case &c : cases) {
        host.control_block().transcoder.mode = c.mode;
        // The buffer holds the text and its terminator with no byte to spare, so a result longer
        // than the input would run past its end.
        std::vector<char> buffer(c.in.begin(), c.in.end());
        buffer.push_back(0);
        const int32_t r =
            TVX_SERVICE(host, host_transcode)(host.control_block().record.transcoder, buffer.data());
        EXPECT_EQ(r != 0, c.rewrote != 0) << c.in;
        EXPECT_EQ(std::string(buffer.data()), c.out) << c.in;
        EXPECT_LE(std::strlen(buffer.data()), c.in.size());
    }
    char text[] = "x";
    // A handle that is not the control block's transcoder gives 0, the same result as text that
    // needed no change; only the recorded fault tells the two apart.
    EXPECT_EQ(TVX_SERVICE(host, host_transcode)(&host, text), 0);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("transcoder")));
}

TEST_F(ServicesTest, StatusToRcIsGroupTimesTenThousandPlusNumber) {
    struct Case {
        uint32_t status;
        int32_t rc;
    };
    // In 0x801, bit 11 is group 1 and the low bit is number 1: 1 * 10000 + 1 = 10001. The flag
    // bits 0x7fc00000 do not reach the result: group 659 with number 5 is still 6590005.
    for (const Case &c :
         {Case{0, 0}, Case{status_missing_id, 6590089}, Case{status_text_no_memory, 10003},
          Case{status_no_memory | 0x7fc00000u, 6590005}, Case{0x00000801u, 10001}}) {
        EXPECT_EQ(TVX_SERVICE(host, host_status_to_rc)(c.status, 0), c.rc) << std::hex << c.status;
        EXPECT_EQ(Host::status_to_rc(c.status), c.rc);
    }
}

TEST_F(ServicesTest, EveryModuleStatusHasItsOwnMessage) {
    // A code outside the list falls back to a text that quotes it in hexadecimal. The word
    // "occurred" is how the checks below recognise that fallback, so a listed message must not use
    // it.
    const std::string generic = Host::message_text(0x80149abcu);
    EXPECT_THAT(generic, HasSubstr("0x80149abc"));
    std::set<std::string> texts;
#define TVX_CHECK_MESSAGE(name, code, meaning)                                        \
    {                                                                                 \
        const std::string t = Host::message_text(code##u);                            \
        EXPECT_LE(t.size(), 511u) << #name;                                           \
        EXPECT_THAT(t, ::testing::Not(HasSubstr("occurred"))) << #name " is generic"; \
        texts.insert(t);                                                              \
        EXPECT_EQ(Host::message_text(code##u | 0x00c00000u), t) << "flags ignored";   \
    }
    // Expands the check once per listed status, so a status added to the list is covered without a
    // change here. The set drops equal texts; its size matches the count, built below as 0u +1 +1
    // and so on, only if no two are alike. The limit of 511 leaves one byte of a 512-byte room for
    // the terminator.
    TVX_STATUSES(TVX_CHECK_MESSAGE)
#undef TVX_CHECK_MESSAGE
#define TVX_COUNT(name, code, meaning) +1
    EXPECT_EQ(texts.size(), 0u TVX_STATUSES(TVX_COUNT)) << "two statuses share a text";
#undef TVX_COUNT
}

TEST_F(ServicesTest, StatusMessageWritesTheTextAndReturnsItsLength) {
    message_record record;
    // A filler other than zero makes visible which bytes the service wrote, its terminator
    // included.
    std::memset(&record, 'z', sizeof record);
    const int32_t n = TVX_SERVICE(host, host_status_message)(
        &host.main_task().record, record.message_text, status_bad_name, 512, 0, 0);
    EXPECT_EQ(std::string(record.message_text), Host::message_text(status_bad_name));
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(record.message_text)));
    EXPECT_EQ(record.message_text[511], 'z') << "short texts leave the rest of the room alone";
    EXPECT_THAT(host.faults(), IsEmpty());
}

TEST_F(ServicesTest, LogWriteCapturesEveryPiece) {
    const char text[] = "SOMETYPE   ";
    int32_t n = 8;
    // The leading 2 counts the pieces that follow, each an address and a length, which makes five
    // arguments. The length of 8 stops the second piece before the three trailing blanks.
    EXPECT_EQ(TVX_SERVICE(host, host_log_write)(2, &n, 4, text, n), 0);
    const ServiceCall &c = host.calls().back();
    EXPECT_EQ(c.name, "host_log_write");
    EXPECT_EQ(c.args.size(), 5u);
    ASSERT_EQ(c.texts.size(), 2u);
    // The int32_t 8 as its four little-endian bytes. The explicit length is needed because the
    // string constructor would otherwise stop at the first zero.
    EXPECT_EQ(c.texts[0], std::string("\x08\0\0\0", 4));
    EXPECT_EQ(c.texts[1], "SOMETYPE");
}

TEST_F(ServicesTest, GetOptionWritesYearCutoffOnlyWhenItSucceeds) {
    double value = 0;
    host.settings().year_cutoff = 1950;
    EXPECT_EQ(TVX_SERVICE(host, host_get_option)("YEARCUTOFF", 10, 0, 0, 0, &value, 0,
                                                 &host.main_task().record),
              0);
    EXPECT_EQ(value, 1950);
    host.settings().get_option_result = 77;
    // Cleared so that a 1950 left from the successful call cannot hide a write by the failing one.
    value = 0;
    EXPECT_EQ(TVX_SERVICE(host, host_get_option)("YEARCUTOFF", 10, 0, 0, 0, &value, 0,
                                                 &host.main_task().record),
              77);
    EXPECT_EQ(value, 0);
    // The name is judged before the forced result: get_option_result is still 77, yet the extra S
    // gives the unknown-option status.
    EXPECT_EQ(static_cast<uint32_t>(TVX_SERVICE(host, host_get_option)(
                  "YEARCUTOFFS", 11, 0, 0, 0, &value, 0, &host.main_task().record)),
              host_status_unknown_option);
}

TEST_F(ServicesTest, FillName8PadsWithBlanks) {
    struct Case {
        std::string setting, written;
    };
    for (const Case &c :
         {Case{"ZYMUSER", "ZYMUSER "}, Case{"", "        "}, Case{"LONGERNAME", "LONGERNA"}}) {
        host.settings().short_name = c.setting;
        // Eight x and a terminator. The service adds no terminator of its own, so the ninth byte
        // must stay 0, and the text has to be read with its length of 8. Short names are filled
        // with blanks, longer ones cut.
        char name8[9] = "xxxxxxxx";
        EXPECT_EQ(TVX_SERVICE(host, host_fill_name8)(name8), 0);
        EXPECT_EQ(std::string(name8, 8), c.written);
        EXPECT_EQ(name8[8], 0) << "exactly 8 bytes are written";
    }
}

TEST_F(ServicesTest, SetInstanceFillsTheSlotUnlessTold) {
    int record = 0;
    // A second task shows that the slot filled is that of the task passed in; the main task's slot
    // stays null.
    Task &t = host.add_task();
    EXPECT_EQ(TVX_SERVICE(host, host_set_instance)(&t.record, instance_slot, &record), 0);
    EXPECT_EQ(t.slots[instance_slot], &record);
    EXPECT_EQ(host.main_task().slots[instance_slot], nullptr);
    t.slots[instance_slot] = nullptr;
    // The service still returns 0 while storing nothing, so a caller can learn that the slot is
    // empty only by reading it.
    host.settings().leave_slot_empty = true;
    EXPECT_EQ(TVX_SERVICE(host, host_set_instance)(&t.record, instance_slot, &record), 0);
    EXPECT_EQ(t.slots[instance_slot], nullptr);
}

TEST_F(ServicesTest, FatalAndReportStatusAreRecordedAndReturn) {
    // Here the fatal service comes back to its caller, so code that follows such a call does run
    // under this host.
    EXPECT_EQ(TVX_SERVICE(host, host_fatal)(fatal_out_of_memory, 0), 0);
    EXPECT_EQ(TVX_SERVICE(host, host_report_status)(0, status_rc_not_numeric), 0);
    ASSERT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(host.calls()[0].args, (std::vector<uint32_t>{1016, 0}));
    EXPECT_THAT(host.calls()[1].texts, ElementsAre(Host::message_text(status_rc_not_numeric)));
}

TEST_F(ServicesTest, SlotsWithoutAServiceRecordAFault) {
    using any_fn = int32_t(TVX_CDECL *)(int32_t);
    // An empty slot is not null: it holds an entry that records a fault and returns
    // host_status_unassigned. Under cdecl the caller removes the arguments, so calling it with a
    // single one is harmless whatever the slot's real signature would be.
    for (auto [c, n] : {std::pair{30, 5}, std::pair{63, 255}, std::pair{12, 0}}) {
        EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<any_fn>(host.context()->services[c][n])(0)),
                  host_status_unassigned);
        EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("offers no service"))) << c << "," << n;
    }
}

TEST_F(ServicesTest, EveryListedServiceSitsAtItsSlot) {
    // The test above shows that this slot offers no service, so its entry serves as the mark of an
    // unfilled one.
    const host_routine unassigned = host.context()->services[12][0];
#define TVX_CHECK_SLOT(name, c, n, params, args) \
    EXPECT_NE(host.context()->services[c][n], unassigned) << #name;
    TVX_HOST_SERVICES(TVX_CHECK_SLOT)
#undef TVX_CHECK_SLOT
    EXPECT_NE(host.context()->services[0][144], unassigned) << "host_log_write";
}

// One setting of the processor query. With null_record the test ends once it has seen the null
// pointer, so the status in such a row is not compared.
struct CpuCase {
    const char *name;
    bool rdrand_reported;
    bool null_record;
    uint32_t status;
};

class CpuInfoTest : public HostTest, public ::testing::WithParamInterface<CpuCase> {};

TEST_P(CpuInfoTest, ReportsWhatTheSettingsSay) {
    const CpuCase &c = GetParam();
    host.settings().rdrand_reported = c.rdrand_reported;
    host.settings().processor_record_null = c.null_record;
    host.settings().processor_status = c.status;
    cpu_info_record record;
    cpu_info_object *cpu = host.context()->cpu_info;
    EXPECT_EQ(cpu->query(cpu_info_query, &record, cpu_info_flags), 0);
    if (c.null_record) {
        EXPECT_EQ(record.processor, nullptr);
        return;
    }
    ASSERT_NE(record.processor, nullptr);
    EXPECT_EQ(record.processor->status, c.status);
    unsigned a = 0, b = 0, ecx = 0, d = 0;
    __get_cpuid(1, &a, &b, &ecx, &d);
    // With rdrand_reported the host passes on what the processor itself says and does not force
    // the bit on: on a machine without RDRAND both sides are 0. The zeros set above stand if CPUID
    // has no leaf 1.
    const uint32_t expected = c.rdrand_reported ? (ecx & rdrand_feature_bit) : 0u;
    EXPECT_EQ(record.processor->feature_word & rdrand_feature_bit, expected);
    EXPECT_EQ(host.count_calls("cpu_info_query"), 1u);
}

// The names become part of the test names, so they must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Settings, CpuInfoTest,
                         ::testing::Values(CpuCase{"real", true, false, 0},
                                           CpuCase{"no_rdrand", false, false, 0},
                                           CpuCase{"null_record", true, true, 0},
                                           CpuCase{"bad_status", true, false, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostTest, CpuInfoQueryWithOtherArgumentsIsAFault) {
    cpu_info_record record;
    host.context()->cpu_info->query(15, &record, 0);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("processor-information query")));
}

}  // namespace
}  // namespace tvx::host

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The inner test stands on a line of its own because a preprocessor without __has_feature cannot
// parse it, not even behind a false defined() in the same condition.
#define TVX_HAS_ASAN 1
#endif
#endif
#ifndef TVX_HAS_ASAN
#define TVX_HAS_ASAN 0
#endif

namespace tvx::host {
namespace {

// A Linux host's compiler assumes 16 bytes on entry: each service and both
// allocator members record a fault when the module calls them on less, and
// say so at once, since the service then runs on a stack its code may not
// survive. Entered here through the host's own trampoline.
void enter_host(Host &host) {
    // Both allocator members take the ops pointer as their first argument, then the block's
    // details, all passed as 32-bit words.
    host_allocator *ops = host.allocator().ops();
    const auto word = [](const void *p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    };
    // The result comes back as a 32-bit word and is widened through uintptr_t before it becomes a
    // pointer. The release below needs this block and the same size of 16.
    void *block = reinterpret_cast<void *>(static_cast<uintptr_t>(host.enter_module(
        "allocate", reinterpret_cast<const void *>(ops->allocate), {word(ops), 16, 0})));
    host.enter_module("release", reinterpret_cast<const void *>(ops->release),
                      {word(ops), word(block), 16, 0});
    host.enter_module("host_report_status",
                      reinterpret_cast<const void *>(TVX_SERVICE(host, host_report_status)), {0, 0});
}

TEST(ServiceAlignment, AHostEntryOnA16ByteStackRecordsNothing) {
    Host host;
    // The setting is the distance past a 16-byte boundary, so 0 is the aligned case and the death
    // test's 4, 8 and 12 are the misaligned ones.
    host.settings().entry_alignment = 0;
    enter_host(host);
    EXPECT_THAT(host.faults(), IsEmpty());
    EXPECT_THAT(host.finish(), IsEmpty());
}

// Not under the sanitizers: their run-time stops first at the stack this
// test gives the host on purpose.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !TVX_HAS_ASAN
TEST(ServiceAlignmentDeathTest, EachHostEntryOnLessThan16BytesIsAFault) {
    for (uint32_t offset : {4u, 8u, 12u}) {
        const std::string at =
            " was entered with the stack at " + std::to_string(offset) + " past a 16-byte boundary";
        // The statement runs in a child process, so the Host is made inside it. Recording a fault
        // does not end the process; if enter_host() returns, the abort does, since a death test
        // fails when its statement completes. The pattern is matched against stderr and wants the
        // allocate fault on one line and the release fault on the next.
        EXPECT_DEATH(
            {
                Host host;
                host.settings().entry_alignment = offset;
                enter_host(host);
                std::abort();
            },
            "host fault: allocate" + at + "\n.*host fault: release" + at);
    }
}
#endif

}  // namespace
}  // namespace tvx::host

namespace tvx::host {
namespace {

// Entries that break the calling convention, one way each, and what the
// trampoline must say about them: the name, the body and the fault, once.
#define TVX_BROKEN_ENTRIES(X)                                                                       \
    X(clobbers_ebx, "movl $1, %ebx\n ret\n", "did not keep ebx")                                    \
    X(clobbers_ebp, "movl $1, %ebp\n ret\n", "did not keep ebp")                                    \
    X(sets_direction, "std\n ret\n", "returned with the direction flag set")                        \
    X(leaves_x87_value, "fld1\n ret\n", "returned with values on the x87 stack")                    \
    X(pops_its_argument, "ret $4\n", "returned with esp moved by 4")                                \
    X(rounds_down,                                                                                  \
      "subl $4, %esp\n fnstcw (%esp)\n orw $0x0400, (%esp)\n fldcw (%esp)\n addl $4, %esp\n ret\n", \
      "changed the x87 control word")                                                               \
    X(flushes_to_zero,                                                                              \
      "subl $4, %esp\n stmxcsr (%esp)\n orl $0x8000, (%esp)\n ldmxcsr (%esp)\n addl $4, %esp\n "    \
      "ret\n",                                                                                      \
      "changed the control bits of MXCSR")

// naked leaves out the prologue and epilogue, so the body is the whole function, its own ret
// included, and no compiler code restores the register or flag it spoils. The second attribute
// keeps profiling counters out for the same reason.
#define TVX_BROKEN_ENTRY_FUNCTION(name, body, fault)                                               \
    extern "C" __attribute__((naked, no_profile_instrument_function)) uint32_t tvx_test_##name() { \
        asm(body);                                                                                 \
    }
// The list is expanded twice, here into functions and in the test into table rows, so an entry and
// its expected fault cannot drift apart.
TVX_BROKEN_ENTRIES(TVX_BROKEN_ENTRY_FUNCTION)
#undef TVX_BROKEN_ENTRY_FUNCTION

TEST(EntryTrampoline, RecordsEachBreachOfTheCallingConvention) {
    struct Case {
        uint32_t (*entry)();
        const char *fault;
    };
#define TVX_BROKEN_ENTRY_CASE(name, body, fault) {tvx_test_##name, fault},
    const Case cases[] = {TVX_BROKEN_ENTRIES(TVX_BROKEN_ENTRY_CASE)};
#undef TVX_BROKEN_ENTRY_CASE
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        // The breach has to be reported alike at all four word offsets, however the trampoline has
        // to shift the stack to reach them.
        for (uint32_t offset : {0u, 4u, 8u, 12u}) {
            Host host;
            host.settings().entry_alignment = offset;
            const uint16_t control = [] {
                uint16_t cw = 0;
                asm volatile("fnstcw %0" : "=m"(cw));
                return cw;
            }();
            // One argument is passed, so that pops_its_argument has a word to take: its ret $4
            // removes what cdecl leaves to the caller. Exactly one fault may follow, so a breach
            // must not be reported under a second heading.
            host.enter_module("entry", reinterpret_cast<const void *>(c.entry), {7});
            ASSERT_EQ(host.faults().size(), 1u);
            EXPECT_THAT(host.faults()[0], HasSubstr(c.fault));
            // The host goes on in its own state.
            uint16_t after = 0;
            asm volatile("fnstcw %0" : "=m"(after));
            // This matters most for rounds_down: the trampoline must put back the control word
            // after noting the change, or the host's own arithmetic would round differently from
            // then on.
            EXPECT_EQ(after, control);
            // The expected fault is dropped first, so that finish() shows only what the entry left
            // behind besides it.
            host.clear_faults();
            EXPECT_THAT(host.finish(), IsEmpty());
        }
    }
}

}  // namespace
}  // namespace tvx::host
