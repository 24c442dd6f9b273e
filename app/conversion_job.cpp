#include "app/conversion_job.h"

#include "convert/save_converter.h"
#include "script/address_sanitizer.h"
#include "script/file_path.h"
#include "script/parallel.h"
#include "script/whole_file.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace
{
namespace fs = std::filesystem;

// The running program's own file; empty when the system does not tell.
fs::path ProgramFile()
{
#ifdef _WIN32
    std::wstring name(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD size =
            GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (size == 0)
            return {};
        if (size < name.size())
        {
            name.resize(size);
            return fs::path(name);
        }
        name.resize(name.size() * 2);
    }
#else
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
#endif
}

// The Data folder installed with the program, as UTF-8; empty when the program
// cannot tell where it is.
std::string InstalledDataFolder()
{
    const fs::path program = ProgramFile();
    if (program.empty())
        return {};
#ifdef _WIN32
    return FileName((program.parent_path() / "Data").lexically_normal());
#else
    return FileName(
        (program.parent_path() / ".." / "share" / "ardenmere" / "Data").lexically_normal());
#endif
}

// The setup files the folder lacks, in their loading order.
std::vector<const char*> MissingSetupFiles(const std::string& folder)
{
    std::vector<const char*> missing;
    for (const char* name : SetupFileNames)
    {
        std::error_code error;
        if (!fs::is_regular_file(FilePath(SetupFilePath(folder, name)), error))
            missing.push_back(name);
    }
    return missing;
}

bool IsFolder(const std::string& folder)
{
    std::error_code error;
    return fs::is_directory(FilePath(folder), error);
}

// What a folder looked at for the setup files lacks, for the message of a start
// without them.
std::string FolderFinding(const std::string& folder)
{
    if (!IsFolder(folder))
        return "  " + folder + ": there is no such folder";
    const std::vector<const char*> missing = MissingSetupFiles(folder);
    if (missing.empty())
        return "  " + folder + ": it holds all seven";
    if (missing.size() == SetupFileNames.size())
        return "  " + folder + ": it holds none of the seven setup files";
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    return "  " + folder + ": " + names + (missing.size() == 1 ? " is" : " are") + " missing";
}

// Passes status lines on and keeps them: what a failed stage said, for its message.
class CKeptLines : public CStatusList
{
public:
    explicit CKeptLines(CStatusList& shown) : m_shown(shown) {}
    void AddLine(const std::string& line) override
    {
        m_shown.AddLine(line);
        m_lines.push_back(line);
    }
    void AddErrorLine(const std::string& line) override
    {
        m_shown.AddErrorLine(line);
        m_errorLines.push_back(line);
    }
    std::string ErrorListHint() const override { return m_shown.ErrorListHint(); }
    // The status lines from the second on: a load's reasons, after its "Loading ..." line.
    std::vector<std::string> LinesAfterFirst() const
    {
        return m_lines.empty() ? m_lines
                               : std::vector<std::string>(m_lines.begin() + 1, m_lines.end());
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    const std::vector<std::string>& ErrorLines() const { return m_errorLines; }

private:
    CStatusList& m_shown;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_errorLines;
};

// A setup file's status and error lines, kept in their order while it loads
// on a thread of its own, to be shown on the thread that shows the rest.
class CLinesInOrder : public CStatusList
{
public:
    explicit CLinesInOrder(std::string errorListHint) : m_errorListHint(std::move(errorListHint)) {}
    void AddLine(const std::string& line) override { m_lines.push_back({line, false}); }
    void AddErrorLine(const std::string& line) override { m_lines.push_back({line, true}); }
    std::string ErrorListHint() const override { return m_errorListHint; }
    void ShowIn(CStatusList& status) const
    {
        for (const auto& [line, isError] : m_lines)
        {
            if (isError)
                status.AddErrorLine(line);
            else
                status.AddLine(line);
        }
    }

private:
    std::string m_errorListHint;
    std::vector<std::pair<std::string, bool>> m_lines;
};

// How one setup file's load ended.
struct SetupFileLoad
{
    explicit SetupFileLoad(std::string errorListHint) : lines(std::move(errorListHint)) {}
    CLinesInOrder lines;
    bool loaded = false;
    // What the load threw, thrown again once the files before it are shown.
    std::exception_ptr thrown;
};

// A file that stopped at a NUL byte (the zeros a crash while saving leaves)
// lacks its end as much as one that ends inside a block.
DamagedFile DamageOf(const CTextFile& file, const std::string& path, bool isSave,
                     bool endedInsideBlock)
{
    return {path,
            isSave,
            file.Errors(),
            file.FirstErrorLine(),
            endedInsideBlock || file.StoppedAtNul(),
            file.ErrorLines()};
}

// What a message box shows of a damaged file's error lines; the report lists them all.
constexpr std::size_t ErrorLinesInMessage = 5;
// After an exception nothing was built to its end; a second run may well succeed.
constexpr const char* ExceptionAdvice = "Nothing was written. Convert the save again.";
} // namespace

DataFolderChoice FindDataFolder(const std::optional<std::string>& given)
{
    if (given)
        return {*given, {*given}};
    DataFolderChoice choice{DefaultDataFolder, {DefaultDataFolder}};
    if (const std::string installed = InstalledDataFolder(); !installed.empty())
        choice.searched.push_back(installed);
    // A Data folder of something else (in the home folder, which is where the
    // menu entry starts) holds a file or two of the same names, not all seven.
    for (const std::string& folder : choice.searched)
    {
        if (MissingSetupFiles(folder).empty())
        {
            choice.folder = folder;
            return choice;
        }
    }
    for (const std::string& folder : choice.searched)
    {
        if (IsFolder(folder))
        {
            choice.folder = folder;
            break;
        }
    }
    return choice;
}

std::string FolderPath(const std::string& folder)
{
    std::error_code error;
    fs::path path = fs::absolute(FilePath(folder), error).lexically_normal();
    if (error)
        return folder;
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return FileName(path);
}

bool CSetupData::Load(const DataFolderChoice& data, CJobInterface& ui,
                      const SetupFailureText& failureText)
{
    const std::string& folder = data.folder;
    m_damaged.clear();
    CScriptFile* const scripts[] = {&m_header,   &m_globalData, &m_countries,
                                    &m_includes, &m_factories,  &m_cultures};
    static_assert(std::size(scripts) + 1 == SetupFileNames.size());
    const auto file = [&](std::size_t i) -> CTextFile&
    {
        if (i == 0)
            return m_provinceMap;
        return *scripts[i - 1];
    };
    constexpr std::size_t count = SetupFileNames.size();
    // The files load on threads of their own, each into its own lines, which
    // are then shown in the fixed order, as far as the first file that failed.
    std::vector<SetupFileLoad> loads(count, SetupFileLoad(ui.ErrorListHint()));
    const auto loadFile = [&](std::size_t i)
    {
        SetupFileLoad& load = loads[i];
        try
        {
            const std::string path = SetupFilePath(folder, SetupFileNames[i]);
            load.loaded = i == 0 ? m_provinceMap.Load(path, load.lines)
                                 : scripts[i - 1]->Load(path, load.lines);
        }
        catch (...)
        {
            load.thrown = std::current_exception();
        }
        return true;
    };
    ForEachOnThreads(count, count, loadFile);
    // What the file that could not be loaded said after its "Loading" line.
    std::vector<std::string> reasons;
    bool loaded = true;
    for (std::size_t i = 0; i < count; ++i)
    {
        CKeptLines kept(ui);
        loads[i].lines.ShowIn(kept);
        if (loads[i].thrown)
            std::rethrow_exception(loads[i].thrown);
        loaded = loads[i].loaded;
        if (!loaded)
        {
            reasons = kept.LinesAfterFirst();
            // The files after it count as not loaded, as nothing told of them.
            for (std::size_t later = i; later < std::size(scripts); ++later)
                scripts[later]->FreeTree();
            break;
        }
        const bool insideBlock = i > 0 && scripts[i - 1]->EndedInsideBlock();
        if (file(i).Errors() > 0)
            m_damaged.push_back(
                DamageOf(file(i), SetupFilePath(folder, SetupFileNames[i]), false, insideBlock));
    }
    if (!loaded)
    {
        FailureMessage failure{failureText.headline, reasons, failureText.advice};
        failure.reasons.emplace_back("The setup files were looked for in:");
        for (const std::string& looked : data.searched)
            failure.reasons.push_back(FolderFinding(looked));
        ui.ShowFailure(failure);
        return false;
    }
    ui.AddLine("Global data loaded!");
    return true;
}

std::string FailureText(const FailureMessage& failure)
{
    std::string text = failure.headline;
    for (const std::string& reason : failure.reasons)
        text += "\n" + reason;
    if (!failure.advice.empty())
        text += "\n" + failure.advice;
    return text;
}

std::string DamagedFileWarning(const DamagedFile& file)
{
    const std::string errors =
        std::to_string(file.errors) + (file.errors == 1 ? " reading error" : " reading errors");
    return std::string("Warning: ") + (file.isSave ? "the Orvane save " : "the setup file ") +
           file.path + (file.cutOff ? " looks cut off: it was read with " : " was read with ") +
           errors +
           (file.firstLine > 0 ? ", the first on line " + std::to_string(file.firstLine) : "") +
           "; the Selmark save may lack what the damaged part held.";
}

std::string DamagedFilesText(const std::vector<DamagedFile>& files)
{
    std::string text;
    for (const DamagedFile& file : files)
    {
        text += (text.empty() ? "" : "\n\n") + DamagedFileWarning(file);
        const std::size_t shown = std::min(file.lines.size(), ErrorLinesInMessage);
        for (std::size_t i = 0; i < shown; ++i)
            text += "\n" + file.lines[i];
        if (const auto more =
                static_cast<std::int64_t>(file.errors) - static_cast<std::int64_t>(shown);
            more > 0)
            text += "\nand " + std::to_string(more) + " more, which the report lists";
    }
    return text;
}

std::string ProposedTargetName(const std::string& savePath)
{
    return FileName(FilePath(savePath).stem()) + "-selmark.rvg";
}

std::optional<std::string> TargetRefusal(const std::string& savePath, const std::string& targetPath)
{
    if (IsSameFile(savePath, targetPath))
        return targetPath + " is the same file as the Orvane save " + savePath;
    if (FileName(FilePath(targetPath).filename()).find_first_of("*?") != std::string::npos)
        return targetPath + " is a pattern, not a file name: it holds * or ?";
    return std::nullopt;
}

namespace
{
// What a job holds: the Orvane save as loaded, the converter, and the
// Selmark save it converted. Their trees go with them.
struct JobDocuments
{
    CScriptFile source;
    CSaveConverter converter;
    std::unique_ptr<CConvertedSave> converted;
};

JobResult Cancelled(CJobInterface& ui)
{
    ui.AddLine("Conversion cancelled.");
    return ResultCancelled;
}

// What a job is doing, for the message of a failure that ends it.
struct JobStep
{
    // "load SAVE", "convert SAVE", "save TARGET"; empty before a save is chosen.
    std::string doing;
    // The Selmark save being written, once the saving has begun.
    std::string target;
};

// What one job works with, and how far it has come.
struct JobRun
{
    const CSetupData& setup;
    CJobInterface& ui;
    PopConversion pop;
    std::atomic<bool>& busy;
    const JobOptions& options;
    JobStep step;

    bool IsCancelled() const { return options.progress && options.progress->IsCancelled(); }
};

// The files of a loaded save that counted reading errors, the setup files
// first, as the observer is told of them.
std::vector<DamagedFile> ReadingDamage(const CScriptFile& save, const CSetupData& setup,
                                       const std::string& savePath, CConversionObserver* observer)
{
    std::vector<DamagedFile> damaged = setup.m_damaged;
    if (save.Errors() > 0)
        damaged.push_back(DamageOf(save, savePath, true, save.EndedInsideBlock()));
    if (observer)
    {
        for (const DamagedFile& file : damaged)
            observer->OnReadingErrors(file.path, file.isSave, file.errors, file.lines);
    }
    return damaged;
}

// The message of a conversion that counted errors, from the error lines it gave.
FailureMessage ConversionFailure(std::int32_t errors, const std::string& savePath,
                                 const CKeptLines& converting)
{
    // The lines name the setup file at fault; the save is named here.
    std::vector<std::string> reasons = {"The conversion of " + savePath + " counted " +
                                        std::to_string(errors) +
                                        (errors == 1 ? " error:" : " errors:")};
    reasons.insert(reasons.end(), converting.ErrorLines().begin(), converting.ErrorLines().end());
    return {"Could not convert!", reasons,
            "Nothing was written. Mend what these lines name, in the save or in the setup files, "
            "then convert again."};
}

// Nothing runs while the user reads a box or chooses a file, so a step's
// progress ends with the step, however it ends.
void EndStep(CProgress* progress)
{
    if (progress)
        progress->Begin(CProgress::StageIdle, 0);
}

// Loads the chosen Orvane save; the job's result when it cannot go on.
std::optional<JobResult> LoadSave(JobRun& run, const std::string& savePath, CScriptFile& source)
{
    run.step.doing = "load " + savePath;
    source.SetProgress(run.options.progress);
    CKeptLines loading(run.ui);
    const bool loaded = source.Load(savePath, loading);
    EndStep(run.options.progress);
    if (loaded)
        return std::nullopt;
    if (run.IsCancelled())
        return Cancelled(run.ui);
    run.ui.ShowFailure({"Could not load the Orvane save game file!", loading.LinesAfterFirst(),
                        "Check that the file is there and may be read, then convert it again."});
    return ResultLoadFailed;
}

// Converts the loaded save into `documents.converted`; the job's result when
// it cannot go on.
std::optional<JobResult> ConvertSave(JobRun& run, const std::string& savePath,
                                     JobDocuments& documents)
{
    run.step.doing = "convert " + savePath;
    CKeptLines converting(run.ui);
    documents.converter.SetProgress(run.options.progress);
    ConversionResult result =
        documents.converter.Convert(std::move(documents.source), run.setup.Documents(), converting,
                                    run.pop, run.options.observer);
    EndStep(run.options.progress);
    const bool converted = result.Converted();
    documents.converted = std::move(result.save);
    if (converted)
        return std::nullopt;
    if (run.IsCancelled())
        return Cancelled(run.ui);
    documents.converter.ReportHiddenErrors(converting);
    run.ui.ShowFailure(ConversionFailure(result.errors, savePath, converting));
    return ResultConvertFailed;
}

// Asks where to write the converted save and writes it. A refused target or a
// failed save is told, and the chooser asks again for the same conversion.
// Cancelled after a failed save, the job ends with that failure.
JobResult WriteSave(JobRun& run, const std::string& savePath, CConvertedSave& converted,
                    const std::vector<DamagedFile>& damaged)
{
    CJobInterface& ui = run.ui;
    CConversionObserver* const observer = run.options.observer;
    const std::string proposed = ProposedTargetName(savePath);
    FileChoice choice = WriteSaveChoice;
    choice.initialName = proposed.c_str();
    converted.SetProgress(run.options.progress);
    bool saveFailed = false;
    std::string typedName;
    for (;;)
    {
        const std::optional<std::string> targetPath = ui.ChooseSaveFile(choice);
        if (!targetPath)
        {
            if (saveFailed)
                return ResultSaveFailed;
            ui.AddLine("Save aborted...");
            return ResultSaveCancelled;
        }
        if (const std::optional<std::string> refusal = TargetRefusal(savePath, *targetPath))
        {
            ui.ShowMessage(*refusal + ". Choose another file for the Selmark save.");
            continue;
        }
        ui.AddLine("Saving file...");
        run.step = {"save " + *targetPath, *targetPath};
        CKeptLines saving(ui);
        const bool saved = converted.Save(*targetPath, GeneratorText, saving);
        EndStep(run.options.progress);
        if (saved)
        {
            if (observer)
                observer->OnSaveWritten();
            ui.AddLine("File saved successfully!");
            if (!damaged.empty())
                ui.ShowDamagedFiles(damaged);
            return ResultSaved;
        }
        if (run.IsCancelled())
            return Cancelled(ui);
        if (observer)
            observer->OnSaveFailed();
        // What the save said: the failure and the system's reason.
        const std::vector<std::string>& said = saving.Lines();
        ui.ShowFailure({said.empty() ? "Could not write " + *targetPath : said.front(),
                        saving.LinesAfterFirst(),
                        "Nothing was written, and a file already there is unchanged. Choose "
                        "another file or folder for the Selmark save, or make room on its disk."});
        saveFailed = true;
        // The chooser then proposes the name typed, to be written elsewhere.
        typedName = FileName(FilePath(*targetPath).filename());
        choice.initialName = typedName.c_str();
    }
}

// Steps from choosing the save to writing it; whatever they throw ends the job.
JobResult ConvertAndSave(JobRun& run, JobDocuments& documents)
{
    const std::optional<std::string> savePath = run.ui.ChooseOpenFile(OpenSaveChoice);
    if (!savePath)
        return ResultOpenCancelled;
    run.busy = true;
    run.ui.RefreshCursor();
    if (const std::optional<JobResult> ended = LoadSave(run, *savePath, documents.source))
        return *ended;
    run.ui.RefreshCursor();
    const std::vector<DamagedFile> damaged =
        ReadingDamage(documents.source, run.setup, *savePath, run.options.observer);
    if (run.IsCancelled())
        return Cancelled(run.ui);
    if (const std::optional<JobResult> ended = ConvertSave(run, *savePath, documents))
        return *ended;
    run.ui.AddLine("File converted!");
    run.ui.AddLine("");
    return WriteSave(run, *savePath, *documents.converted, damaged);
}
} // namespace

JobResult RunConversionJob(const CSetupData& setup, CJobInterface& ui, std::int32_t pop,
                           std::atomic<bool>& busy, const JobOptions& options)
{
    // The job's own documents: their trees go with them when the job returns.
    auto documents = std::make_unique<JobDocuments>();
    ui.ClearStatus();
    JobResult result = ResultException;
    JobRun run{setup, ui, pop != 0 ? PopConversion::On : PopConversion::Off, busy, options, {}};
    // An exception while saving is told as the save's.
    const auto headline = [&run]
    {
        return run.step.target.empty()
                   ? std::string("Error while converting file!")
                   : "Error while writing the Selmark save " + run.step.target + "!";
    };
    try
    {
        result = ConvertAndSave(run, *documents);
    }
    catch (const std::bad_alloc&)
    {
        EndStep(options.progress);
        // What the trees hold goes first, so that the message can be made.
        documents.reset();
        ui.ShowFailure({run.step.doing.empty() ? "Not enough memory to go on."
                                               : "Not enough memory to " + run.step.doing + ".",
                        {},
                        "Nothing was written. Close other programs, or convert without POPs, "
                        "then convert again."});
    }
    catch (const std::exception& error)
    {
        EndStep(options.progress);
        ui.ShowFailure({headline(), {std::string("Reason: ") + error.what()}, ExceptionAdvice});
    }
    catch (...)
    {
        EndStep(options.progress);
        ui.ShowFailure({headline(), {}, ExceptionAdvice});
    }
    busy = false;
    ui.RefreshCursor();
#ifndef ARDENMERE_ADDRESS_SANITIZER
    // Left to the end of the process, which takes the memory back whole (under
    // AddressSanitizer every allocation must be freed, or its leak check fails).
    if (options.trees == TreesLeftToExit)
    {
        LeaveToExit(std::move(documents));
        return result;
    }
#endif
    // The process goes on: what the trees took goes back to the system.
    documents.reset();
    ReturnFreedMemory();
    return result;
}
