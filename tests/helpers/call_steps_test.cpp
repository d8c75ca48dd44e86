// The steps every routine reads its arguments with: what a character
// argument was found as, the one keyword matcher and the message code.
#include "helper_fixture.h"
#include "support/call.h"
#include "support/keyword_tables.h"

namespace tvx::test {
namespace {

// Exercises argument reading, keyword matching and message codes directly, with no routine around
// them. Before each test a frame of two arguments, one character and one numeric, is opened as a
// call, and the reading test asks for positions in and just past it. The matcher tests leave the
// frame alone: they judge the row they get back and the host calls logged on the way, so the log
// is cleared before each match. The last two tests hold message_code_of against the host's formula
// and against fixed numbers.
class CallStepsTest : public HelperTest {
protected:
    void SetUp() override {
        HelperTest::SetUp();
        frame.head.mode = 0;
        frame.head.arg_count = 2;
        frame.slots[0] = {arg_character, &chars};
        frame.slots[1] = {arg_numeric, &number};
        open_call(&call, &frame.head, 0);
        // open_call is given only the call, the frame's head and a zero, so the control block is
        // put in by hand.
        call.gcb = gcb();
    }

    // open_call is handed the address of the head alone, so the slots stand right behind it in the
    // same object.
    struct {
        call_frame head;
        arg_slot slots[2];
    } frame{};
    // The length 6 counts the three trailing blanks; the reader has to bring it down to 3.
    char_arg chars{0, 6, "abc   "};
    double number = 7;
    routine_call call;
};

struct read_case {
    const char *what;
    int32_t position;
    // What the reader is to answer for a value that is not character: a refusal comes back as the
    // status, while status_ok lets the value pass as blank.
    status_t not_character;
    status_t status;
    arg_found found;
    const char *text;  // null: no bytes
};

// The frame holds two arguments, so position 3 is absent. That is no error, even when a refusal
// for non-character values is asked for.
const read_case read_cases[] = {
    {"a character value, trimmed", 1, status_property_not_character, status_ok, arg_found::character,
     "abc"},
    {"a numeric value refused", 2, status_property_not_character, status_property_not_character,
     arg_found::not_character, nullptr},
    {"a numeric value read as blank", 2, status_ok, status_ok, arg_found::not_character, nullptr},
    {"past the last argument", 3, status_property_not_character, status_ok, arg_found::absent, nullptr},
};

TEST_F(CallStepsTest, ACharacterArgumentSaysWhatItWasFoundAs) {
    for (const read_case &c : read_cases) {
        SCOPED_TRACE(c.what);
        character_arg arg;
        EXPECT_EQ(read_character_arg(&call, c.position, {false, c.not_character}, &arg), c.status);
        EXPECT_EQ(arg.found, c.found);
        if (c.text) {
            EXPECT_EQ(std::string(arg.text.data(), arg.text.length()), c.text);
        } else {
            EXPECT_EQ(arg.text.data(), nullptr);
            EXPECT_EQ(arg.text.length(), 0);
        }
    }
}

constexpr keyword_row words[] = {
    TVX_KEYWORD("HTML", 1),
    TVX_KEYWORD("DATASET", 2),
    TVX_KEYWORD("TEXT", 3),
    TVX_KEYWORD("URL", 4),
    TVX_KEYWORD("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 5),  // the longest an index holds
};
static_assert(indexable(words));
constexpr keyword_index words_by_length = index_by_length(words);

struct match_case {
    const char *word;
    word_compare compare;
    int32_t code;                    // 0: no row matches
    std::vector<int> compared_rows;  // host_memcmp calls, by row, in order
};

// The walk and the index by length must compare the same rows, in the same
// order, with the same arguments.
TEST_F(CallStepsTest, TheMatcherComparesOnlyRowsOfTheWordsLengthInTableOrder) {
    const match_case cases[] = {
        {"TEXT", word_compare::exact, 3, {0, 2}},
        {"TEXT", word_compare::exact_table_first, 3, {0, 2}},
        {"HTML", word_compare::exact, 1, {0}},
        {"text", word_compare::exact, 0, {0, 2}},
        {"URL", word_compare::exact, 4, {3}},
        {"", word_compare::exact, 0, {}},
        {"text", word_compare::case_blind, 3, {}},
        {"HTMLX", word_compare::case_blind, 0, {}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", word_compare::exact, 5, {4}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", word_compare::exact, 0, {}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", word_compare::exact, 0, {}},
    };
    for (bool indexed : {false, true}) {
        for (const match_case &c : cases) {
            SCOPED_TRACE(std::string(c.word) + " compare " +
                         std::to_string(static_cast<int>(c.compare)) +
                         (indexed ? " through the index" : " by the walk"));
            host.clear_calls();
            const int32_t length = static_cast<int32_t>(std::strlen(c.word));
            const keyword_row *row =
                indexed ? match_word(lookup_of(words_by_length), c.word, length, c.compare)
                        : match_word(words, c.word, length, c.compare);
            EXPECT_EQ(row ? row->code : 0, c.code);
            std::vector<host::ServiceCall> memcmps = host.calls_named("host_memcmp");
            ASSERT_EQ(memcmps.size(), c.compared_rows.size());
            for (size_t i = 0; i < memcmps.size(); ++i) {
                const uint32_t word_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.word));
                const uint32_t row_address =
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(words[c.compared_rows[i]].name));
                const bool table_first = c.compare == word_compare::exact_table_first;
                EXPECT_THAT(memcmps[i].args,
                            ::testing::ElementsAre(table_first ? row_address : word_address,
                                                   table_first ? word_address : row_address,
                                                   static_cast<uint32_t>(length)));
            }
        }
    }
}

TEST_F(CallStepsTest, ACaseBlindMatchUnderTheHostsCollationAsksTheHostPerRowOfTheLength) {
    host.settings().collation_active = true;
    // The changed setting is synced before the match, and the log is cleared after that so it
    // holds the match alone.
    host.sync_settings();
    host.clear_calls();
    const keyword_row *row = match_word(words, "text", 4, word_compare::case_blind);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->code, 3);
    EXPECT_TRUE(host.calls_named("host_memcmp").empty());
    EXPECT_EQ(host.count_calls("host_names_equal"), 2u);  // HTML, then TEXT
}

TEST_F(CallStepsTest, AModuleStatusHasTheMessageCodeOfTheHostsOwnFormula) {
#define TVX_STATUS_CODE(name, code, meaning) code##u,
    // Expands the whole status list into unsigned literals, so a status added to the list is
    // checked here too.
    const status_t statuses[] = {TVX_STATUSES(TVX_STATUS_CODE)};
#undef TVX_STATUS_CODE
    for (status_t status : statuses) {
        SCOPED_TRACE(status);
        EXPECT_EQ(message_code_of(status), host::Host::status_to_rc(status));
    }
}

TEST_F(CallStepsTest, TheMessageCodeOfOtherStatuses) {
    const struct {
        status_t status;
        // The codes fit bits 11 to 21 times 10000 plus the low 11 bits: 0x149805 gives 659 and 5,
        // hence 6590005. Bit 31 makes the code positive, and 0x801 without it is -1 instead of
        // -10001.
        int32_t code;
    } cases[] = {
        {0, 0},
        {0x40000000u, 0},         // host flags alone
        {0x801u, -1},             // the generic failure
        {0x00149805u, -6590005},  // not marked positive
        {0x80549805u, 6590005},   // a host flag does not change the code
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(message_code_of(c.status), c.code);
    }
}

}  // namespace
}  // namespace tvx::test
