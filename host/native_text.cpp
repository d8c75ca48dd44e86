#include "host/native_text.h"

#ifdef _WIN32
#include <windows.h>
// Included after windows.h, which it needs.
#include <shellapi.h>
#endif

namespace tvx::host {

#ifdef _WIN32

std::wstring wide_text(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string utf8_text(const std::wstring &wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

std::filesystem::path native_path(const std::string &utf8) {
    return std::filesystem::path(wide_text(utf8));
}
std::string utf8_path(const std::filesystem::path &path) { return utf8_text(path.wstring()); }

std::vector<std::string> program_arguments(int argc, char **argv) {
    int n = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(utf8_text(wide[i]));
    LocalFree(wide);
    return args;
}

Utf8Console::Utf8Console() : previous_(GetConsoleOutputCP()) { SetConsoleOutputCP(CP_UTF8); }
Utf8Console::~Utf8Console() {
    if (previous_ != 0) SetConsoleOutputCP(previous_);
}

#else

std::filesystem::path native_path(const std::string &utf8) { return std::filesystem::path(utf8); }
std::string utf8_path(const std::filesystem::path &path) { return path.string(); }

std::vector<std::string> program_arguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

#endif

}  // namespace tvx::host
