/*
 * Gives the fuzz targets a scratch file with a unique name, rewritten in place for each input, and
 * one shared stream that drops its output. A failed write aborts, so no target runs on partial
 * input.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

CScratchFile::CScratchFile(const char* tag)
{
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") +
                          "/ardenmere-fuzz-" + tag + "-XXXXXX";
    // mkstemp creates the file and puts its final name into pattern, which is why m_path is set
    // afterwards.
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("cannot create a scratch file");
    close(fd);
    m_path = pattern;
}

CScratchFile::~CScratchFile()
{
    std::remove(m_path.c_str());
}

const std::string& CScratchFile::Write(const std::uint8_t* data, std::size_t size) const
{
    std::FILE* file = std::fopen(m_path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    // Buffered bytes may reach the file only here, so a failed close counts as a failed write.
    if (std::fclose(file) != 0)
        std::abort();
    return m_path;
}

const std::string& CScratchFile::Write(const std::string& bytes) const
{
    return Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::ostream& DiscardStream()
{
    static CDiscardBuffer buffer;
    static std::ostream stream(&buffer);
    return stream;
}
