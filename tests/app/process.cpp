/*
 * Starts a program in a given folder with both output streams sent to files, and lets a test poll,
 * kill or wait for it and read what it wrote. CChildProcess is built on a process handle under
 * Windows and on fork and a process id elsewhere. Wait gives up that handle or id, which is how
 * the destructor knows that nothing is left to kill.
 */
#include "process.h"

#include "script/file_path.h"
#include "test_support.h"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
// Where the program's output stream goes: a file beside the folder.
std::string OutputPath(const std::filesystem::path& folder, const char* stream)
{
    // The suffix joins the folder's own name without a separator, so /tmp/run gives /tmp/run.out.
    std::filesystem::path path = folder;
    path += stream;
    return FileName(path);
}

#ifdef _WIN32
// One argument as the C runtime of the started program splits it back out of
// the command line: quoted when it has a blank or a quote or is empty, with the
// backslashes before a quote doubled.
std::string QuoteArgument(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote,
        // n become 2n + 1, the last one escaping the quote itself; before any other character they
        // stay n.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + '"';
}

// UTF-8 text, as the tests hold names, in the form the system's wide calls take.
std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// A handle the started program inherits, closed on every way out.
class CInheritedFile
{
public:
    CInheritedFile(const std::string& path, DWORD access, DWORD disposition)
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        m_handle = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot open " + path);
    }
    ~CInheritedFile() { CloseHandle(m_handle); }
    CInheritedFile(const CInheritedFile&) = delete;
    CInheritedFile& operator=(const CInheritedFile&) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};
#endif
} // namespace

bool CanLimitFileSize()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

#ifdef _WIN32
CChildProcess::CChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, long fileSizeLimit)
    : m_outPath(OutputPath(folder, ".out")), m_errPath(OutputPath(folder, ".err"))
{
    if (fileSizeLimit > 0)
        throw std::runtime_error("no file size limit on this system");
    std::string commandLine = QuoteArgument(program);
    for (const std::string& arg : args)
        commandLine += ' ' + QuoteArgument(arg);
    // The parent's copies of the handles close once the program has its own.
    const CInheritedFile input("NUL", GENERIC_READ, OPEN_EXISTING);
    const CInheritedFile out(m_outPath, GENERIC_WRITE, CREATE_ALWAYS);
    const CInheritedFile err(m_errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, so it gets a buffer that can be changed.
    std::wstring wideCommandLine = Wide(commandLine);
    // Wine now and then fails to start a program while it starts another.
    for (int attempt = 0;
         !CreateProcessW(Wide(program).c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE, 0,
                         nullptr, folder.wstring().c_str(), &startup, &process);
         ++attempt)
    {
        // Attempts 0 to 10 make eleven tries with ten pauses of 100 ms, so giving up takes about a
        // second.
        if (attempt == 10)
            throw std::runtime_error("cannot start " + program);
        Sleep(100);
    }
    CloseHandle(process.hThread);
    m_process = process.hProcess;
}

CChildProcess::~CChildProcess()
{
    if (m_process != nullptr)
    {
        Kill();
        CloseHandle(m_process);
    }
}

void CChildProcess::Kill()
{
    // TerminateProcess does not wait for the end, so the next call makes sure the program is gone
    // on return. Its exit code is then 137 with signal 0, where the other systems report -1 and
    // signal 9.
    TerminateProcess(m_process, 137);
    WaitForSingleObject(m_process, INFINITE);
}

bool CChildProcess::HasEnded()
{
    return WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0;
}

ProcessResult CChildProcess::Wait()
{
    WaitForSingleObject(m_process, INFINITE);
    DWORD exitCode = 0;
    const bool exited = GetExitCodeProcess(m_process, &exitCode);
    CloseHandle(m_process);
    m_process = nullptr;
    if (!exited)
        throw std::runtime_error("lost a program");
    return {static_cast<int>(exitCode), 0, ReadWholeFile(m_outPath), ReadWholeFile(m_errPath)};
}
#else
CChildProcess::CChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, long fileSizeLimit)
    : m_outPath(OutputPath(folder, ".out")), m_errPath(OutputPath(folder, ".err"))
{
    // The argument list is built before the fork because allocating memory in the child is not
    // async-signal-safe. The pointers refer into argv, which must not change once they are taken.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("cannot start " + program);
    if (m_pid == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        const int out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before chdir, which would change what a relative path means. A
        // failure from here to execv shows up as exit code 127 from Wait, not as an exception from
        // this constructor.
        if (out < 0 || err < 0 || chdir(folder.c_str()) != 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0)
            _exit(127);
        if (fileSizeLimit > 0)
        {
            // Set in the child, the limit leaves the tests' own process alone, survives execv and
            // also covers the two output files.
            const rlimit limit = {static_cast<rlim_t>(fileSizeLimit),
                                  static_cast<rlim_t>(fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        execv(program.c_str(), pointers.data());
        _exit(127);
    }
}

CChildProcess::~CChildProcess()
{
    if (m_pid > 0)
    {
        Kill();
        Wait();
    }
}

void CChildProcess::Kill()
{
    Signal(SIGKILL);
}

void CChildProcess::Signal(int signal)
{
    // Once reaped, the id may belong to another process, and after Wait it is -1, which kill takes
    // as every process it may signal.
    if (!m_ended)
        kill(m_pid, signal);
}

bool CChildProcess::HasEnded()
{
    // waitpid gives 0 while the program runs. A program can be reaped only once, so its status is
    // kept in m_status for Wait.
    if (!m_ended)
        m_ended = waitpid(m_pid, &m_status, WNOHANG) == m_pid;
    return m_ended;
}

ProcessResult CChildProcess::Wait()
{
    // Skipped when HasEnded has already reaped the program; a signal that interrupts the call just
    // repeats it.
    while (!m_ended && waitpid(m_pid, &m_status, 0) < 0)
    {
        if (errno != EINTR)
            throw std::runtime_error("lost a program");
    }
    m_pid = -1;
    m_ended = true;
    return {WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1,
            WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0, ReadWholeFile(m_outPath),
            ReadWholeFile(m_errPath)};
}
#endif

std::string CChildProcess::OutputSoFar() const
{
    return ReadWholeFile(m_outPath);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& folder, long fileSizeLimit)
{
    return CChildProcess(program, args, folder, fileSizeLimit).Wait();
}

bool IsNoSetupMessage(const std::string& err, const std::string& firstFolder)
{
    // Prefix and suffix must fit exactly, so further output before or after fails. The colon after
    // the folder keeps /a from matching a message that looked first in /a/b.
    return err.starts_with("Failed to load local setup data files! Program is exiting...\nCould "
                           "not open ") &&
           err.find("\nReason: ") != std::string::npos &&
           err.find("\nThe setup files were looked for in:\n  " + firstFolder + ": ") !=
               std::string::npos &&
           err.ends_with("\nName their folder with --data DIR.\n");
}
