#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What a finished program left behind.
struct ProcessResult
{
    // The exit status, or -1 when the program did not exit normally.
    int exitCode = -1;
    // The signal that ended the program, or 0 (always 0 on Windows).
    int signal = 0;
    std::string out;
    std::string err;
};

// A program started with the arguments in the folder. Its two output streams
// go to files of the folder's parent, so no pipe can fill up. A file size limit
// above 0 limits the size of every file the program writes (a program that does
// not ignore SIGXFSZ is ended by the first write beyond it); Windows has no file
// size limit, so there the limit must be 0. A program still running when the
// object goes is killed.
class CChildProcess
{
public:
    CChildProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& folder, long fileSizeLimit = 0);
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // What the program has written to its standard output so far.
    std::string OutputSoFar() const;
    // Whether the program has ended; Wait then returns at once.
    bool HasEnded();
    // Ends the program at once, as a kill -9 does.
    void Kill();
#ifndef _WIN32
    // Sends the program a signal.
    void Signal(int signal);
#endif
    // Waits for the program to end.
    ProcessResult Wait();

private:
    std::string m_outPath;
    std::string m_errPath;
#ifdef _WIN32
    void* m_process = nullptr;
#else
    int m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
#endif
};

// Runs the program and waits for it.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& folder, long fileSizeLimit = 0);

// Whether RunProcess can limit the size of files here.
bool CanLimitFileSize();

// Whether a program's standard error is the message of a start without setup
// data that looked first in `firstFolder` (then, unless a folder was given, in
// the Data folder installed with the program): the file that could not be
// opened, the system's reason and what each folder lacked.
bool IsNoSetupMessage(const std::string& err, const std::string& firstFolder);
