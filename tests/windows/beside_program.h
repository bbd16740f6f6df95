// A file beside the running program, by full path: the loader's search order plays no part.
#ifndef VISTREL_TESTS_WINDOWS_BESIDE_PROGRAM_H
#define VISTREL_TESTS_WINDOWS_BESIDE_PROGRAM_H

#include <windows.h>

#include <string>
#include <vector>

inline std::wstring BesideProgram(const wchar_t* file) {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) == buffer.size()) {
        buffer.resize(buffer.size() * 2);
    }
    std::wstring path(buffer.data(), n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

#endif  // VISTREL_TESTS_WINDOWS_BESIDE_PROGRAM_H
