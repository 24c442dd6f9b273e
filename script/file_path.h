#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// File names travel through the programs as UTF-8 text, the form in which the
// dialog and the command line hand them over. Windows would read a narrow name
// in a code page that cannot hold every name, so there every name goes to the
// system by way of a path made from UTF-8. Elsewhere a name is its bytes.

inline std::filesystem::path FilePath(const std::string& name)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return std::filesystem::path(name);
#endif
}

// A path as UTF-8 text again.
inline std::string FileName(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

// Opens the named file for reading in binary; null when it cannot be opened.
inline std::FILE* OpenForReading(const std::string& name)
{
#ifdef _WIN32
    return _wfopen(FilePath(name).c_str(), L"rb");
#else
    return std::fopen(name.c_str(), "rb");
#endif
}
