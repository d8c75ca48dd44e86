// What the host reads before the first call: the static records, the
// version vector and the two registration results.
#include "module_fixture.h"

#include "tavelnix/module_records.h"

namespace tvx::test {
namespace {

using ::testing::ElementsAre;

class RegistrationTest : public ModuleTest {};

TEST_F(RegistrationTest, NamesResultIsCountAndTable) {
    host.fault_plan().clear();
    auto *names = static_cast<uint32_t *>(module->handler()(request_names));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names[0], static_cast<uint32_t>(routine_count));
    EXPECT_EQ(names[1], reinterpret_cast<uintptr_t>(module->table()));
    EXPECT_EQ(host.allocator().size_of(names), 8u);
    EXPECT_EQ(host.allocator().live().at(names).flag, 0x2006u);
    host.keep_block(names, 8);
}

// The slots and sizes themselves are pinned in tests/host/pinned_numbers_test.cpp.
TEST_F(RegistrationTest, EntryPointResultIsZeroThenOneEntryPerRoutineInSlotOrder) {
    auto *words = static_cast<uint32_t *>(module->handler()(request_entry_points));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(host.allocator().size_of(words), sizeof(entry_points_result));
    EXPECT_EQ(words[0], 0u);
    // The loader resolved the same entries by the names of the table.
    for (int slot = 0; slot < routine_count; ++slot) {
        const char *name = module->table()[slot].name;
        EXPECT_EQ(module->slot_of(name), slot);
        EXPECT_EQ(words[slot + 1], reinterpret_cast<uintptr_t>(module->entry(slot))) << name;
    }
    std::set<uint32_t> distinct(words + 1, words + 1 + routine_count);
    EXPECT_EQ(distinct.size(), static_cast<size_t>(routine_count));
    host.keep_block(words, sizeof(entry_points_result));
}

TEST_F(RegistrationTest, OtherRequestsYieldNullAndAllocateNothing) {
    for (int32_t request : {0, 3, -1, 1000}) {
        size_t before = host.allocator().live_count();
        host.fault_plan().clear();
        EXPECT_EQ(module->handler()(request), nullptr) << request;
        EXPECT_EQ(host.fault_plan().requests(), 0) << request;
        EXPECT_EQ(host.allocator().live_count(), before);
    }
}

TEST_F(RegistrationTest, AllocationFailureEndsTheTaskAndAReturningHostGetsNull) {
    for (int32_t request : {request_names, request_entry_points}) {
        host.clear_calls();
        host.fault_plan().fail_nth(1);
        EXPECT_EQ(module->handler()(request), nullptr);
        auto fatal = host.calls_named("host_fatal");
        ASSERT_EQ(fatal.size(), 1u);
        EXPECT_THAT(fatal[0].args, ElementsAre(1016u, 0u));
    }
    host.fault_plan().clear();
}

TEST_F(RegistrationTest, VersionVectorHasTwentySixWordsTheLastNineZero) {
    uint32_t out[28];
    std::fill(std::begin(out), std::end(out), 0xdeadbeefu);
    EXPECT_EQ(module->tkvercn1()(out), 0);
    EXPECT_EQ(out[26], 0xdeadbeefu);  // exactly 26 words written
    EXPECT_EQ(out[27], 0xdeadbeefu);
    for (int i = 17; i < 26; ++i) EXPECT_EQ(out[i], 0u) << i;
    auto str = [&](int i) { return std::string(reinterpret_cast<const char *>(out[i])); };
    // Lengths fixed by the layout; the texts themselves are this build's.
    EXPECT_EQ(str(0).size(), 18u);
    EXPECT_EQ(str(2), "");
    EXPECT_EQ(str(4).size(), 4u);
    EXPECT_EQ(str(5).size(), 8u);
    EXPECT_EQ(str(6).size(), 6u);
    EXPECT_EQ(str(7).size(), 19u);
    EXPECT_EQ(str(8), "");
    EXPECT_EQ(str(9).size(), 7u);
    EXPECT_EQ(str(10), "::");
    EXPECT_EQ(str(11), "");
    EXPECT_EQ(str(13), "");
    EXPECT_EQ(str(15).size(), 5u);
    EXPECT_EQ(str(16).size(), 28u);
    EXPECT_GT(out[3], 1700000000u);  // a build time in seconds since 1970
    // Words 12 and 14 are the patch areas of the build record.
    EXPECT_EQ(str(12), "ZYM_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
    EXPECT_EQ(str(14), "DOLMAK_IMAGE_DESCRIPTION=" + std::string(40, ' '));
    // The vector the host copies is the one inside the image record.
    EXPECT_EQ(0, std::memcmp(out, module->image()->version_vector, 26 * 4));
}

TEST_F(RegistrationTest, ImageInformationAndModuleRecord) {
    const image_information *image = module->image();
    EXPECT_EQ(std::string(image->marker), "ZYM_Image_Information=");
    for (int i = 22; i < 24; ++i) EXPECT_EQ(image->marker[i], 0);
    EXPECT_EQ(image->eight, 8u);
    EXPECT_EQ(std::strlen(image->short_release), 4u);
    EXPECT_EQ(image->short_release[1], '.');
    EXPECT_EQ(std::strlen(image->full_release), 16u);
    EXPECT_EQ(std::strlen(image->build_date), 11u);
    EXPECT_EQ(std::strlen(image->sequence), 3u);
    EXPECT_THAT(std::vector<uint8_t>(image->zero_70, image->zero_70 + 14), ::testing::Each(0));
    EXPECT_THAT(std::vector<uint8_t>(image->zero_100, image->zero_100 + 28), ::testing::Each(0));
    EXPECT_EQ(image->module_field, &image->module);
    ASSERT_NE(image->build_record, nullptr);
    // The build record begins with the legal notice, then the hotfix area.
    const char *build = static_cast<const char *>(image->build_record);
    EXPECT_GT(std::strlen(build), 0u);

    const module_record *record = image->module;
    EXPECT_EQ(record->field1, 0);
    EXPECT_EQ(record->field2, 0xffff);
    EXPECT_EQ(record->field3, 1024u);
    EXPECT_EQ(record->field4, 1024u);
    EXPECT_EQ(std::string(record->name, 8), "tavelnix");
    EXPECT_EQ(record->field6, 0u);
    EXPECT_EQ(record->field8, 1u);
    EXPECT_EQ(record->field11, 15u);
    EXPECT_EQ(record->field12, 0u);
    EXPECT_EQ(record->handler, module->handler());
}

}  // namespace
}  // namespace tvx::test
