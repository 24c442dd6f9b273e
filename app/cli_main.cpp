// ardenmere-cli: the conversion job without the dialog, for scripts.
//
//     ardenmere-cli [--data DIR] [--no-pop] SAVE OUTPUT
//
// Status lines go to standard output as they appear, message texts to standard
// error. Exit status: 0 saved, 1 any other end of the job, 2 a usage error.

#include "app/conversion_job.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
constexpr int ExitSuccess = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

constexpr const char* UsageText =
    "Usage: ardenmere-cli [--data DIR] [--no-pop] SAVE OUTPUT\n"
    "Converts the Orvane save SAVE into the Selmark save OUTPUT.\n"
    "\n"
    "  --data DIR  read the seven setup files from DIR (default: Data)\n"
    "  --no-pop    leave out the POP conversion\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n";

// The choosers answer with the paths given on the command line; nothing asks.
class CConsoleInterface : public CJobInterface
{
public:
    CConsoleInterface(std::string savePath, std::string outputPath)
        : m_savePath(std::move(savePath)), m_outputPath(std::move(outputPath))
    {
    }

    // Flushed at once, so a script sees each stage as it happens.
    void AddLine(const std::string& line) override { std::cout << line << '\n' << std::flush; }
    void ClearStatus() override {}
    void ShowMessage(const std::string& text) override { std::cerr << text << '\n' << std::flush; }
    std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return m_savePath; }
    std::optional<std::string> ChooseSaveFile(const FileChoice&) override { return m_outputPath; }
    void RefreshCursor() override {}

private:
    std::string m_savePath;
    std::string m_outputPath;
};

struct Options
{
    std::string dataFolder = DefaultDataFolder;
    bool pop = true;
    std::vector<std::string> paths;
};

int UsageError(const std::string& problem)
{
    std::cerr << "ardenmere-cli: " << problem << "\n" << UsageText << std::flush;
    return ExitUsage;
}

int Run(int argc, char** argv)
{
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
            options.paths.emplace_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--help")
        {
            std::cout << UsageText << std::flush;
            return ExitSuccess;
        }
        else if (arg == "--version")
        {
            std::cout << "Ardenmere " << ProgramVersion << '\n' << std::flush;
            return ExitSuccess;
        }
        else if (arg == "--no-pop")
            options.pop = false;
        else if (arg == "--data")
        {
            if (++i == argc)
                return UsageError("--data needs a folder");
            options.dataFolder = argv[i];
        }
        else
            return UsageError("unknown option " + std::string(arg));
    }
    if (options.paths.size() != 2)
        return UsageError("expected SAVE and OUTPUT");

    CConsoleInterface ui(options.paths[0], options.paths[1]);
    CSetupData setup;
    if (!setup.Load(options.dataFolder, ui))
        return ExitFailed;
    std::atomic<bool> busy = false;
    const JobResult result = RunConversionJob(setup, ui, options.pop ? 1 : 0, busy);
    return result == ResultSaved ? ExitSuccess : ExitFailed;
}
} // namespace

int main(int argc, char** argv)
{
    // The job reports its own failures; this only keeps anything unforeseen
    // (memory running out while reading a setup file, say) from aborting.
    try
    {
        return Run(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::cerr << "ardenmere-cli: " << e.what() << '\n' << std::flush;
        return ExitFailed;
    }
}
