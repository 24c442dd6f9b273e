#pragma once

#include "script/status_list.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

// The readers take a path, so each input goes through a file of its own,
// created once per process in the temporary folder and removed at exit.
class CScratchFile
{
public:
    explicit CScratchFile(const char* tag);
    ~CScratchFile();
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;

    // Replaces the file's content with exactly these bytes; returns its path.
    const std::string& Write(const std::uint8_t* data, std::size_t size) const;
    const std::string& Write(const std::string& bytes) const;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Status lines and error lines are of no interest to a fuzz target; printing
// them would only slow it down.
class CDiscardedStatus : public CStatusList
{
public:
    void AddLine(const std::string&) override {}
};

class CDiscardBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// A stream that accepts everything and keeps nothing.
std::ostream& DiscardStream();
