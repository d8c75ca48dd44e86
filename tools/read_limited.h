// Every tool reads an outside file up to a size: a device or a runaway file
// gives one line, not the machine's memory.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace tvx {

enum class ReadResult { ok, too_large, failed };

// The rest of `in` into `text`, or too_large as soon as it holds more than
// `limit` bytes; failed when the stream reports an error of its device.
ReadResult read_limited(std::istream &in, std::size_t limit, std::string *text);

// The file `path`, a page of the repository a generator reads, into `text`:
// false, with the reason on standard error under `tool`'s name, when it
// cannot be opened or read or holds more than `limit` bytes.
bool read_repository_file(const char *tool, const char *path, std::size_t limit, std::string *text);

}  // namespace tvx
