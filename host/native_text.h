// Names as the tools and the stand-in host hold them: UTF-8 text in a
// std::string everywhere, turned into the system's own form only at the
// call that takes it. On Windows that is UTF-16 and the wide calls, so a
// folder named in any script opens; elsewhere the bytes pass as they are.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tvx::host {

// A path for std::filesystem and the file streams.
std::filesystem::path native_path(const std::string &utf8);
// A path from std::filesystem back as UTF-8.
std::string utf8_path(const std::filesystem::path &path);

#ifdef _WIN32
std::wstring wide_text(const std::string &utf8);
std::string utf8_text(const std::wstring &wide);
#endif

// The program's arguments as UTF-8, argv[0] included (on Windows from the
// wide command line, whatever the code page; elsewhere argv itself).
std::vector<std::string> program_arguments(int argc, char **argv);

// Makes the console show UTF-8 output as text, for as long as the object
// lives (Windows; nothing elsewhere, where the terminal takes the bytes).
#ifdef _WIN32
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console &) = delete;
    Utf8Console &operator=(const Utf8Console &) = delete;

private:
    unsigned int previous_ = 0;
};
#else
struct Utf8Console {};
#endif

}  // namespace tvx::host
