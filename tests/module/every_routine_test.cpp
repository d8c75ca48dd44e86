// What every routine shares, checked once over a table of the routines:
// each routine of TVX_ROUTINES has a row, and a routine without one fails by
// name. A row holds the routine's inputs for each shared property.
#include "module_fixture.h"

#include <map>
#include <optional>

#include "common/listed_routines.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

struct Row {
    const char *routine;
    // A call that fails, and its status: arguments replacing the plain ones
    // at their positions (from 1). Package 1 exists.
    std::map<int, Arg> failing;
    uint32_t failure;
    // Argument position of the library name, stored at offset 96 of the
    // entry as 8 blank-padded bytes; 0 for a routine without one.
    int library_position;
};

const std::vector<Row> &rows() {
    static const std::vector<Row> all = {
        {"INSERT_DATASET", {{1, Arg::num(7)}}, status_not_found, 0},
        {"INSERT_HTML", {{1, Arg::num(7)}}, status_not_found, 0},
        {"INSERT_PACKAGE", {{1, Arg::num(7)}}, status_not_found, 0},
        {"INSERT_FILE", {{1, Arg::num(7)}}, status_not_found, 0},
        {"INSERT_MDDB", {{1, Arg::num(7)}}, status_not_found, 2},
        {"INSERT_DMDB", {{1, Arg::missing()}}, status_missing_id, 2},
        {"INSERT_FDB", {{1, Arg::num(7)}}, status_not_found, 2},
        {"INSERT_SQLVIEW", {{1, Arg::num(7)}}, status_not_found, 2},
        {"INSERT_REF", {{2, Arg::chars("", 8)}}, status_blank_ref_type, 0},
        {"INSERT_CATALOG", {{3, Arg::chars("BAD NAME", 64)}}, status_bad_name, 2},
        {"INSERT_VIEWER", {{1, Arg::num(7)}}, status_not_found, 0},
    };
    return all;
}

TEST(EveryRoutine, EachListedRoutineHasARow) {
    std::set<std::string> with_row;
    for (const Row &r : rows()) with_row.insert(r.routine);
    EXPECT_THAT(routines_missing_from(with_row), IsEmpty())
        << "routines without a row in tests/module/every_routine_test.cpp";
}

class EveryRoutineTest : public ModuleTest {
protected:
    // The fewest arguments the routine table allows, each a plain value of
    // its kind (package 1, blank-free texts, rc where rc goes), with the
    // row's replacements.
    std::vector<Arg> arguments(const std::string &routine, const std::map<int, Arg> &replaced) {
        const int slot = module->slot_of(routine);
        EXPECT_GE(slot, 0) << routine;
        if (slot < 0) return {};
        const routine_descriptor &d = module->table()[slot];
        std::vector<Arg> args;
        for (int k = 1; k <= d.min_args; ++k) {
            const auto it = replaced.find(k);
            if (it != replaced.end()) {
                args.push_back(it->second);
                continue;
            }
            switch (kind_at(d.arg_kinds, k)) {
            case kind_numeric: args.push_back(Arg::num(1)); break;
            case kind_character: args.push_back(Arg::chars(plain_text(routine, k), 16)); break;
            default:  // either type: INSERT_HTML's texts past the described ones, and its rc
                args.push_back(k == d.min_args ? Arg::rc() : Arg::chars(plain_text(routine, k), 16));
                break;
            }
        }
        return args;
    }

    // A text each routine takes at the position: a type where the routine
    // wants one, a file argument where it wants one, a name elsewhere.
    static std::string plain_text(const std::string &routine, int k) {
        if (routine == "INSERT_REF" && k == 2) return "URL";
        if (routine == "INSERT_FILE" && k == 3) return "TEXT";
        if ((routine == "INSERT_FILE" || routine == "INSERT_VIEWER") && k == 2) return "FILENAME:/a.txt";
        if (routine == "INSERT_HTML" && (k == 2 || k == 4 || k == 6 || k == 8)) return "FILENAME:/a.htm";
        return "NAME";
    }
};

// In mode 8 rc holds the host's converted form of the failure, in the
// default mode the status itself; the task's message holds the converted form.
TEST_F(EveryRoutineTest, AFailureWritesItsStatusInEachMode) {
    host.add_package(1);
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.routine);
        const std::vector<Arg> args = arguments(r.routine, r.failing);
        CallResult eight = module->call(r.routine, args, '8');
        ASSERT_FALSE(eight.refused) << eight.refusal;
        EXPECT_EQ(eight.rc, host_rc_of(r.failure));
        ASSERT_NE(message_of(host.main_task()), nullptr);
        EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(r.failure));
        EXPECT_EQ(module->call(r.routine, args, 0).rc, rc_of(r.failure));
    }
    EXPECT_EQ(host.find_package(1)->first_entry, nullptr);
}

// The library name is stored as given, cut or blank-padded to its 8 bytes:
// neither transcoded, upper-cased nor checked.
TEST_F(EveryRoutineTest, TheLibraryNameIsCutOrPaddedToEightBytesAsGiven) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "abc     "}, {"ABCDEFGHIJKL", "ABCDEFGH"}, {"ABCDEFGH", "ABCDEFGH"}, {"", "        "},
        {" AB", " AB     "}, {"no check!", "no check"},    {"templib", "templib "},
    };
    package *pkg = host.add_package(1);
    for (const Row &r : rows()) {
        if (r.library_position == 0) continue;
        for (const auto &[given, stored] : cases) {
            SCOPED_TRACE(std::string(r.routine) + " '" + given + "'");
            const CallResult c = module->call(
                r.routine, arguments(r.routine, {{r.library_position, Arg::chars(given, 16)}}));
            ASSERT_EQ(c.rc, 0.0);
            const auto entries = host::entries_of(pkg);
            ASSERT_FALSE(entries.empty());
            const char *libname = reinterpret_cast<const char *>(entries.back()) + 96;
            EXPECT_EQ(std::string(libname, 8), stored);
        }
    }
}

}  // namespace
}  // namespace tvx::test
