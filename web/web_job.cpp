// The page's conversion job: the job of the command line, run in the page's
// worker on the memory file system it fills. The worker puts the Orvane save
// and a Data folder into the current folder, calls ConvertSave and takes the
// Selmark save from there; every line of the job reaches the page through
// Module.onJobLine(kind, bytes), in the order the command line prints them, as
// the bytes the command line prints (a save's text need not be UTF-8).

#include "app/conversion_job.h"
#include "convert/conversion_report.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <emscripten.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace
{
// What a line of the page is, as Module.onJobLine is told.
enum LineKind
{
    LineStatus = 0,
    // A reader's "Line N: ..." or the conversion's "Conversion: ...".
    LineError = 1,
    // What the desktop programs show in a message box.
    LineMessage = 2,
    // A warning of a save that worked: a damaged file it was read from, or
    // what it lacks.
    LineWarning = 3,
    // The conversion report, whole.
    LineReport = 4,
    // What the dialog shows in its warning box: each damaged file's warning
    // with its first error lines.
    LineWarningMessage = 5,
};

// clang-format off
// An address above 2 GiB arrives as a negative number.
EM_JS(void, PostJobLine, (int kind, const char* text, std::size_t size), {
    Module["onJobLine"](kind, HEAPU8.slice(text >>> 0, (text >>> 0) + (size >>> 0)));
});
// clang-format on

void Post(LineKind kind, const std::string& text)
{
    PostJobLine(kind, text.data(), text.size());
}

// The choosers answer with the save the worker wrote and the name proposed
// for the Selmark save; asked again (the job refused the first), there is no
// other answer, as on the command line.
class CPageInterface : public CJobInterface
{
public:
    CPageInterface(std::string savePath, std::string targetPath)
        : m_savePath(std::move(savePath)), m_targetPath(std::move(targetPath))
    {
    }

    void AddLine(const std::string& line) override { Post(LineStatus, line); }
    void AddErrorLine(const std::string& line) override { Post(LineError, line); }
    void ClearStatus() override {}
    void ShowMessage(const std::string& text) override { Post(LineMessage, text); }
    // The page shows the report under the lines.
    std::string ErrorListHint() const override { return "the report below lists them"; }
    // Each warning is a line where the command line prints it; the box's
    // text waits for the job's last line (DamagedText).
    void ShowDamagedFiles(const std::vector<DamagedFile>& files) override
    {
        for (const DamagedFile& file : files)
            Post(LineWarning, DamagedFileWarning(file));
        m_damagedText = DamagedFilesText(files);
    }
    std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return m_savePath; }
    std::optional<std::string> ChooseSaveFile(const FileChoice&) override
    {
        return std::exchange(m_targetPath, std::nullopt);
    }
    void RefreshCursor() override {}

    // The warning box's text of the saved job; empty when nothing was damaged.
    const std::string& DamagedText() const { return m_damagedText; }

private:
    std::string m_savePath;
    std::optional<std::string> m_targetPath;
    std::string m_damagedText;
};
} // namespace

extern "C"
{

    // The name the Selmark save converted from `savePath` gets (see ProposedTargetName).
    EMSCRIPTEN_KEEPALIVE const char* TargetNameFor(const char* savePath)
    {
        static std::string name;
        name = ProposedTargetName(savePath);
        return name.c_str();
    }

    // The system's text of an error number of the memory file system.
    EMSCRIPTEN_KEEPALIVE const char* SystemErrorText(int code)
    {
        return std::strerror(code);
    }

    // The seven setup files' names, one a line, in the order they are loaded.
    EMSCRIPTEN_KEEPALIVE const char* SetupFileList()
    {
        static std::string list;
        list.clear();
        for (const char* name : SetupFileNames)
            list += std::string(name) + '\n';
        return list.c_str();
    }

    // Loads the setup files of Data below the current folder and converts the
    // save at `savePath` into TargetNameFor(savePath), with POPs unless `pop` is
    // 0; true when the Selmark save was written. A save that left something out
    // says so after the job's lines, then the warning box of a damaged file
    // follows, so that it is the message the page shows last, and the report
    // comes when the conversion ran.
    EMSCRIPTEN_KEEPALIVE int ConvertSave(const char* savePath, int pop)
    {
        // Emscripten starts with a mask that takes every permission away, and a
        // file saved with none cannot be read back; this is a system's usual one.
        umask(022);
        CPageInterface ui(savePath, ProposedTargetName(savePath));
        CSetupData setup;
        if (!setup.Load(std::string(DefaultDataFolder), ui))
            return false;
        std::atomic<bool> busy = false;
        CConversionReport report;
        const JobResult result = RunConversionJob(setup, ui, pop, busy, {&report});
        if (const std::string leftOut = report.LeftOut(); result == ResultSaved && !leftOut.empty())
            Post(LineWarning, leftOut + "; " + ui.ErrorListHint());
        if (!ui.DamagedText().empty())
            Post(LineWarningMessage, ui.DamagedText());
        if (report.HasFinished())
            Post(LineReport, report.Format());
        return result == ResultSaved;
    }
}
