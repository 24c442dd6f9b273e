// ardenmere-cli: the conversion job without the dialog, for scripts.
//
//     ardenmere-cli [--data DIR] [--no-pop] [--report FILE|-] SAVE OUTPUT
//     ardenmere-cli --check-data [--data DIR]
//
// An option's value is the next argument or follows "=" (--data=DIR).
//
// Status lines go to standard output as they appear (to standard error when
// the save or the report goes to standard output), message texts to standard
// error. Exit status: 0 saved (or a Data folder without findings), 1 any other
// end, 2 a usage error.

#include "app/conversion_job.h"
#include "app/terminal_progress.h"
#include "convert/conversion_report.h"
#include "convert/data_check.h"
#include "script/address_sanitizer.h"
#include "script/whole_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// which needs the types of windows.h
#include <shellapi.h>
#endif

namespace
{
constexpr int ExitSuccess = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr const char* UsageText =
    "Usage: ardenmere-cli [--data DIR] [--no-pop] [--report FILE|-] SAVE OUTPUT\n"
    "       ardenmere-cli --check-data [--data DIR]\n"
    "Converts the Orvane save SAVE into the Selmark save OUTPUT.\n"
    "\n"
    "  --data DIR       read the seven setup files from DIR (default: Data, if\n"
    "                   it holds them, else the Data installed with the program)\n"
    "  --no-pop         leave out the POP conversion\n"
    "  --report FILE    write what the conversion converted and left out to FILE\n"
    "                   (- prints it after the status lines)\n"
    "  --check-data     load the setup files and list what would make a\n"
    "                   conversion lose data; exit 1 when anything is listed\n"
    "  -h, --help       show this text and exit\n"
    "  --version        show the version and exit\n"
    "An option's value may also follow an equals sign: --data=DIR, --report=FILE.\n";

// Writes the text to standard output or standard error at once. A Windows
// console gets it as UTF-16 in one call: given UTF-8 bytes, it would show a
// name beyond ASCII in its own code page ("Spielstände" as "Spielst├ñnde"),
// and a character whose bytes arrive in two writes as two wrong ones.
bool WriteText(std::ostream& stream, const std::string& text)
{
#ifdef _WIN32
    stream.flush();
    const HANDLE console =
        GetStdHandle(&stream == &std::cout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    const int size = text.empty() ? 0
                                  : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                        static_cast<int>(text.size()), nullptr, 0);
    // Bytes that are not UTF-8 (a name in another encoding) go as they are.
    if (size > 0 && GetConsoleMode(console, &mode))
    {
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            size);
        DWORD written = 0;
        return WriteConsoleW(console, wide.data(), static_cast<DWORD>(size), &written, nullptr) !=
               0;
    }
#endif
    stream << text << std::flush;
    return static_cast<bool>(stream);
}

// Standard error takes the messages; what it cannot take has nowhere to go.
void PrintError(const std::string& text)
{
    WriteText(std::cerr, text);
}

// Standard output, and why it could not be written the first time it could not
// (a full device, a closed pipe): the run goes on, and says so at its end.
class CStandardOutput
{
public:
    void Write(const std::string& text)
    {
        errno = 0;
        if (!WriteText(std::cout, text) && m_error == 0)
            m_error = errno != 0 ? errno : EIO;
    }
    bool Failed() const { return m_error != 0; }
    // Said on standard error at the end of a run whose output was lost.
    std::string Failure() const
    {
        return "ardenmere-cli: could not write to standard output: " +
               std::generic_category().message(m_error) +
               (m_written.empty() ? "" : " (" + m_written + " was written all the same)");
    }
    void NoteWritten(const std::string& path) { m_written = path; }

private:
    int m_error = 0;
    std::string m_written;
};
CStandardOutput g_out;

// A save or a report written to standard output holds nothing else: the status
// lines then go to standard error.
bool g_statusToError = false;

void PrintStatus(const std::string& text)
{
    if (g_statusToError)
        PrintError(text);
    else
        g_out.Write(text);
}

// Where the status lines send the user for everything the run left out or did
// not print: the report asked for, or the option that writes one.
std::string ReportHint(const std::string& reportPath)
{
    if (reportPath.empty())
        return "--report FILE lists them";
    if (reportPath == "-")
        return "the report below lists them";
    return "the report " + reportPath + " lists them";
}

// The choosers answer with the paths given on the command line; nothing asks.
// Asked again for a file to write (the job refused the first), there is no
// other answer.
class CConsoleInterface : public CJobInterface
{
public:
    CConsoleInterface() = default;
    CConsoleInterface(std::string savePath, std::string outputPath, std::string reportPath)
        : m_savePath(std::move(savePath)), m_outputPath(std::move(outputPath)),
          m_reportPath(std::move(reportPath)), m_converts(true)
    {
    }

    // Flushed at once, so a script sees each stage as it happens; a progress
    // line on the same terminal makes room first.
    void AddLine(const std::string& line) override
    {
        ClearProgressLine();
        PrintStatus(line + '\n');
    }
    // Error lines stand among the status lines, as in the dialog.
    void AddErrorLine(const std::string& line) override { AddLine(line); }
    // Only a conversion has a report; --check-data has none to name.
    std::string ErrorListHint() const override
    {
        if (!m_converts)
            return {};
        return m_reportPath.empty() ? "--report lists them" : ReportHint(m_reportPath);
    }
    void ClearStatus() override {}
    void ShowMessage(const std::string& text) override
    {
        ClearProgressLine();
        PrintError(text + '\n');
    }
    // One warning line each, which a script finds by its "Warning: ".
    void ShowDamagedFiles(const std::vector<DamagedFile>& files) override
    {
        ClearProgressLine();
        for (const DamagedFile& file : files)
            PrintError(DamagedFileWarning(file) + '\n');
    }
    std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return m_savePath; }
    std::optional<std::string> ChooseSaveFile(const FileChoice&) override
    {
        return std::exchange(m_outputPath, std::nullopt);
    }
    void RefreshCursor() override {}

    CTerminalProgress* m_progressLine = nullptr;

private:
    void ClearProgressLine()
    {
        if (m_progressLine)
            m_progressLine->Clear();
    }

    std::string m_savePath;
    std::optional<std::string> m_outputPath;
    std::string m_reportPath;
    bool m_converts = false;
};

struct Options
{
    // Found when not given (see FindDataFolder).
    std::optional<std::string> dataFolder;
    bool pop = true;
    std::vector<std::string> paths;
    // Empty for no report; "-" for standard output.
    std::string reportPath;
    bool checkData = false;
    // An option that only a conversion takes, for refusing it with --check-data.
    std::string conversionOption;
};

int UsageError(const std::string& problem)
{
    PrintError("ardenmere-cli: " + problem + "\n" + UsageText);
    return ExitUsage;
}

// Loads the setup files as for a conversion and lists what they would lose.
int CheckData(const DataFolderChoice& data)
{
    CConsoleInterface ui;
    CSetupData setup;
    if (!setup.Load(data, ui))
        return ExitFailed;
    const std::vector<std::string> findings =
        CheckSetupData(setup.m_provinceMap, setup.m_header, setup.m_countries, setup.m_factories,
                       setup.m_cultures);
    std::string text;
    for (const std::string& finding : findings)
        text += finding + '\n';
    const std::string count = FindingCount(findings.size());
    text += "Data check: " + count + '\n';
    g_out.Write(text);
    if (findings.empty())
        return ExitSuccess;
    // Standard error alone tells why the run failed.
    PrintError("ardenmere-cli: " + data.folder + ": " + count + " (listed on standard output)\n");
    return ExitFailed;
}

// The report of a conversion that ran, successful or not; a job that ended
// before converting leaves no report, and an earlier file stays as it was.
bool WriteReport(const CConversionReport& report, const std::string& path)
{
    if (!report.HasFinished())
    {
        PrintError("ardenmere-cli: no report: the conversion did not run\n");
        return true;
    }
    const std::string text = report.Format();
    if (path == "-")
    {
        // Set off from the status lines by an empty line; a failure shows at the end.
        g_out.Write('\n' + text);
        return true;
    }
    const auto writeText = [&text](CTextSink& out) { return out.Write(text.data(), text.size()); };
    const WholeFileResult result = WriteWholeFile(path, writeText);
    if (result.Written())
    {
        if (!result.notice.empty())
            PrintStatus(result.notice + '\n');
        return true;
    }
    PrintError("ardenmere-cli: could not write the report to " + path + '\n' +
               (result.error ? "Reason: " + result.error.message() + '\n' : std::string()));
    return false;
}

// Why the report cannot go where it was asked to, or nothing: it must not replace
// a file the run reads or writes, however that file is spelled.
std::optional<std::string> ReportProblem(const Options& options)
{
    const std::string& report = options.reportPath;
    if (report.empty())
        return std::nullopt;
    // Both would go to standard output, one into the other.
    if (report == "-")
        return IsStandardOutput(options.paths[1])
                   ? std::optional<std::string>("the report cannot go to OUTPUT")
                   : std::nullopt;
    if (IsSameFile(report, options.paths[1]))
        return "the report cannot go to OUTPUT";
    if (IsSameFile(report, options.paths[0]))
        return "the report cannot go to SAVE";
    const std::string folder = FindDataFolder(options.dataFolder).folder;
    for (const char* name : SetupFileNames)
    {
        const std::string setupFile = SetupFilePath(folder, name);
        if (IsSameFile(report, setupFile))
            return "the report cannot go to the setup file " + setupFile;
    }
    return std::nullopt;
}

// An argument that holds a quote, which no Windows name can: Windows' own
// quoting keeps the quote after a last backslash ("C:\My Data\" arrives as
// C:\My Data"). Other systems take every argument as it is.
std::optional<std::string> QuoteProblem([[maybe_unused]] const std::vector<std::string>& args)
{
#ifdef _WIN32
    for (std::size_t i = 1; i < args.size(); ++i)
    {
        if (args[i].find('"') != std::string::npos)
            return "the argument " + args[i] +
                   " holds a \", which no Windows name can: a \\ before a closing quote keeps the "
                   "quote (\"C:\\My Data\\\" arrives as C:\\My Data\"); end the name without the "
                   "\\, or double it";
    }
#endif
    return std::nullopt;
}

// Takes "--name=value", or "--name value", of the option `name` at args[i]
// into the options, moving i past a separate value; an empty value is none.
std::optional<int> TakeValueOption(const std::vector<std::string>& args, std::size_t& i,
                                   std::string_view name, Options& options)
{
    const std::string_view arg = args[i];
    std::string value;
    if (name.size() < arg.size())
        value = arg.substr(name.size() + 1);
    else if (i + 1 < args.size())
        value = args[++i];
    if (name == "--data")
    {
        // An empty folder would read the setup files from the root folder.
        if (value.empty())
            return UsageError("--data needs a folder");
        options.dataFolder = value;
        return std::nullopt;
    }
    if (value.empty())
        return UsageError("--report needs a file, or - for standard output");
    options.reportPath = value;
    options.conversionOption = name;
    return std::nullopt;
}

// Reads the arguments into the options; the exit status instead when they
// end the run already: help, the version, or a usage error.
std::optional<int> ParseArguments(const std::vector<std::string>& args, Options& options)
{
    bool optionsEnded = false;
    if (const std::optional<std::string> problem = QuoteProblem(args))
        return UsageError(*problem);
    for (std::size_t i = 1; i < args.size(); ++i)
    {
        const std::string_view arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
            options.paths.emplace_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--help" || arg == "-h")
        {
            g_out.Write(UsageText);
            return ExitSuccess;
        }
        else if (arg == "--version")
        {
            g_out.Write(std::string("Ardenmere ") + ProgramVersion + '\n');
            return ExitSuccess;
        }
        else if (arg == "--no-pop")
        {
            options.pop = false;
            options.conversionOption = arg;
        }
        else if (arg == "--check-data")
            options.checkData = true;
        else if (const std::string_view name = arg.substr(0, arg.find('='));
                 name == "--report" || name == "--data")
        {
            if (const std::optional<int> exit = TakeValueOption(args, i, name, options))
                return exit;
        }
        else
            return UsageError("unknown option " + std::string(arg));
    }
    return std::nullopt;
}

// The exit status of a conversion the options cannot run, before anything is
// read, so that a refused OUTPUT costs nothing; none when they can.
std::optional<int> RefuseConversion(const Options& options)
{
    if (options.paths.size() != 2)
        return UsageError("expected SAVE and OUTPUT");
    if (options.paths[0].empty())
        return UsageError("SAVE is empty");
    if (options.paths[1].empty())
        return UsageError("OUTPUT is empty");
    if (const std::optional<std::string> problem = ReportProblem(options))
        return UsageError(*problem);
    if (const std::optional<std::string> refusal =
            TargetRefusal(options.paths[0], options.paths[1]))
    {
        PrintError("ardenmere-cli: " + *refusal + "; nothing was written\n");
        return ExitFailed;
    }
    return std::nullopt;
}

// What a conversion holds besides the job's documents: the setup files and
// the report. Like the documents, they are left to the end of the process.
struct ConversionHeld
{
    CSetupData setup;
    CConversionReport report;
};

// Converts SAVE into OUTPUT, with the report if asked for.
int ConvertSave(const Options& options)
{
    g_statusToError = IsStandardOutput(options.paths[1]) || IsStandardOutput(options.reportPath);
    CConsoleInterface ui(options.paths[0], options.paths[1], options.reportPath);
    auto held = std::make_unique<ConversionHeld>();
    CSetupData& setup = held->setup;
    const DataFolderChoice data = FindDataFolder(options.dataFolder);
    if (!setup.Load(data, ui))
        return ExitFailed;
    std::atomic<bool> busy = false;
    CConversionReport& report = held->report;
    report.SetDataFolder(FolderPath(data.folder));
    CProgress progress;
    JobResult result = ResultException;
    {
        CTerminalProgress progressLine(progress);
        ui.m_progressLine = &progressLine;
        result = RunConversionJob(setup, ui, options.pop ? 1 : 0, busy,
                                  {&report, TreesLeftToExit, &progress});
        ui.m_progressLine = nullptr;
    }
    const bool reported = options.reportPath.empty() || WriteReport(report, options.reportPath);
    // After the report, so that only a report that was written is named.
    if (const std::string leftOut = report.LeftOut(); result == ResultSaved && !leftOut.empty())
        PrintError(leftOut + "; " + ReportHint(reported ? options.reportPath : "") + '\n');
    if (result == ResultSaved)
        g_out.NoteWritten(options.paths[1]);
#ifndef ARDENMERE_ADDRESS_SANITIZER
    LeaveToExit(std::move(held));
#endif
    return result == ResultSaved && reported ? ExitSuccess : ExitFailed;
}

int Run(const std::vector<std::string>& args)
{
    Options options;
    if (const std::optional<int> exit = ParseArguments(args, options))
        return *exit;
    if (options.checkData)
    {
        if (!options.conversionOption.empty())
            return UsageError("--check-data does not take " + options.conversionOption);
        if (!options.paths.empty())
            return UsageError("--check-data takes no SAVE or OUTPUT");
        return CheckData(FindDataFolder(options.dataFolder));
    }
    if (const std::optional<int> refused = RefuseConversion(options))
        return *refused;
    return ConvertSave(options);
}

#ifdef _WIN32
// The arguments as UTF-8, the form in which the engine takes file names; the
// narrow ones are in a code page that cannot hold every name.
std::vector<std::string> Arguments(int, char**)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        throw std::runtime_error("cannot read the command line");
    for (int i = 0; i < count; ++i)
    {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? size : 1, '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        arg.pop_back(); // the terminating NUL
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}
#else
std::vector<std::string> Arguments(int argc, char** argv)
{
    return {argv, argv + argc};
}
#endif
} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The same bytes as everywhere else, as the report file gets them, rather
    // than every line end turned into CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // A closed pipe on standard output is a write that fails, told at the end,
    // rather than the end of the run before its save is written.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The job reports its own failures; this only keeps anything unforeseen
    // (memory running out while reading a setup file, say) from aborting.
    int status = ExitFailed;
    try
    {
        status = Run(Arguments(argc, argv));
    }
    catch (const std::bad_alloc&)
    {
        PrintError("ardenmere-cli: not enough memory; nothing was written\n");
    }
    catch (const std::exception& e)
    {
        PrintError(std::string("ardenmere-cli: ") + e.what() + '\n');
    }
    // Lines that could not be printed are lost: the run does not count as a success.
    if (g_out.Failed())
    {
        PrintError(g_out.Failure() + '\n');
        return status == ExitSuccess ? ExitFailed : status;
    }
    return status;
}
