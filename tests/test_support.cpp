/*
 * Gives the tests scratch files on disk and text helpers for comparing reports. A test makes a
 * CTempDir, stores its input with WriteFile and passes on the returned path; ReadWholeFile then
 * fetches a result for comparison. Setting up throws on failure, while reading and removal stay
 * silent.
 */
#include "test_support.h"

#include "script/file_path.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

CTempDir::CTempDir()
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = base / ("ardenmere-test-" + std::to_string(random()));
        // False means a folder of that name already exists, so another number is drawn instead of
        // sharing it; other errors throw.
        if (std::filesystem::create_directory(candidate))
        {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

CTempDir::~CTempDir()
{
    // A destructor must not throw, so both calls report into this variable and failures are
    // dropped.
    std::error_code ignored;
    // Without write permission on the folder its entries could not be deleted, so the owner's
    // rights come back first.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::string CTempDir::WriteFile(const std::string& name, const std::string& bytes) const
{
    const std::string path = FileName(m_path / FilePath(name));
    std::ofstream out(FilePath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(FilePath(path), std::ios::binary);
    std::ostringstream content;
    // An unopened file inserts nothing, so the caller cannot tell a missing file from an empty
    // one.
    content << in.rdbuf();
    return content.str();
}

std::string WithDataFolder(std::string report, const std::string& folder)
{
    const std::string placeholder = "DATA_FOLDER";
    if (const auto at = report.find(placeholder); at != std::string::npos)
        report.replace(at, placeholder.size(), folder);
    return report;
}

std::string FirstDifference(const std::string& expected, const std::string& actual)
{
    std::istringstream wanted(expected);
    std::istringstream got(actual);
    std::string wantedLine;
    std::string gotLine;
    for (int line = 1;; ++line)
    {
        const bool hasWanted = static_cast<bool>(std::getline(wanted, wantedLine));
        const bool hasGot = static_cast<bool>(std::getline(got, gotLine));
        // Reached together when only a final newline differs, as with "a" and "a\n", but also for
        // equal texts, so call this after a mismatch.
        if (!hasWanted && !hasGot)
            return "the texts differ only in their line ends";
        if (!hasWanted || !hasGot || wantedLine != gotLine)
            return "first difference at line " + std::to_string(line) + ":\n" +
                   "  expected: " + (hasWanted ? "[" + wantedLine + "]" : "(end of text)") +
                   "\n  actual:   " + (hasGot ? "[" + gotLine + "]" : "(end of text)");
    }
}

std::string NativeSeparators(std::string text)
{
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '/', '\\');
#endif
    return text;
}
