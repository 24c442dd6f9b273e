#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What a finished program left behind.
struct ProcessResult
{
    // The exit status, or -1 when the program did not exit normally.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program with the arguments in the folder and waits for it. Its two
// output streams go to files of the folder's parent, so no pipe can fill up.
// A file size limit above 0 makes every write beyond that size fail, as on a
// full disk.
// Windows has no file size limit, so there the limit must be 0.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& folder, long fileSizeLimit = 0);

// Whether RunProcess can limit the size of files here.
bool CanLimitFileSize();
