// tavelnix-stamp's reading of a module file on any bytes: the file is
// parsed and shown, and on a copy in memory stamped. A refusal must say why
// and leave the bytes as they were; a stamp must leave bytes that parse
// again, with the new values, and differ from the input only in the two
// patch areas and the PE checksum. A crash, a read outside the buffer or an
// exception is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/stamp.h"

namespace {

[[noreturn]] void finding(const std::string &what) {
    std::fprintf(stderr, "stamp reader fault: %s\n", what.c_str());
    std::abort();
}

bool within(size_t at, uint32_t from, size_t size) { return at >= from && at < from + size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    std::string error;
    const auto module = tvx::stamp::parse(input, &error);
    if (!module) {
        if (error.empty()) finding("a refusal without a reason");
        return 0;
    }
    if (tvx::stamp::show_text(*module).empty() || tvx::stamp::show_json(*module).empty())
        finding("nothing shown");
    tvx::stamp::Request request;
    request.hotfix = "7";
    request.description = "Fuzz stamp";
    request.force = true;
    tvx::stamp::ModuleFile stamped = *module;
    if (!tvx::stamp::check(stamped, request).empty()) {
        if (stamped.bytes != input) finding("a refusal changed the bytes");
        return 0;
    }
    tvx::stamp::apply(stamped, request);
    const auto again = tvx::stamp::parse(stamped.bytes, &error);
    if (!again) finding("a stamped file no longer parses: " + error);
    if (again->hotfix.value() != "7" || again->description.value() != "Fuzz stamp")
        finding("the stamped values do not read back");
    const bool pe = module->format == tvx::stamp::Format::pe;
    for (size_t i = 0; i < input.size(); ++i) {
        if (stamped.bytes[i] == input[i]) continue;
        if (within(i, module->hotfix.offset, 65) || within(i, module->description.offset, 65)) continue;
        if (pe && within(i, module->image.pe_checksum_offset, 4)) continue;
        finding("a byte outside the areas and the checksum changed at " + std::to_string(i));
    }
    return 0;
}
