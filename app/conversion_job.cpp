#include "app/conversion_job.h"

#include "convert/save_converter.h"
#include "script/address_sanitizer.h"
#include "script/file_path.h"
#include "script/whole_file.h"

#include <filesystem>
#include <iterator>
#include <memory>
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

bool HoldsProvinces(const std::string& folder)
{
    std::error_code error;
    return fs::is_regular_file(FilePath(folder) / "Provinces.txt", error);
}
} // namespace

DataFolderChoice FindDataFolder(const std::optional<std::string>& given)
{
    if (given)
        return {*given, {*given}};
    DataFolderChoice choice{DefaultDataFolder, {DefaultDataFolder}};
    if (const std::string installed = InstalledDataFolder(); !installed.empty())
        choice.searched.push_back(installed);
    for (const std::string& folder : choice.searched)
    {
        if (HoldsProvinces(folder))
        {
            choice.folder = folder;
            break;
        }
    }
    return choice;
}

bool CSetupData::Load(const DataFolderChoice& data, CJobInterface& ui)
{
    const std::string& folder = data.folder;
    bool loaded = m_provinceMap.Load(SetupFilePath(folder, SetupFileNames[0]), ui);
    CScriptFile* const files[] = {&m_header,   &m_globalData, &m_countries,
                                  &m_includes, &m_factories,  &m_cultures};
    // The first file that cannot be opened ends the loading.
    for (std::size_t i = 0; i < std::size(files); ++i)
        loaded = loaded && files[i]->Load(SetupFilePath(folder, SetupFileNames[i + 1]), ui);
    if (!loaded)
    {
        std::string searched;
        for (const std::string& looked : data.searched)
            searched += (searched.empty() ? "" : ", ") + looked;
        ui.ShowMessage("Failed to load local setup data files! Program is exiting...\n"
                       "The setup files were looked for in: " +
                       searched + "\nName their folder with --data DIR.");
        return false;
    }
    ui.AddLine("Global data loaded!");
    return true;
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
// Holds the converter of the last job left to the end of the process: it
// stays reachable, and is never destroyed, so never freed node by node.
class CLeftToExit
{
public:
    void reset(CSaveConverter* converter)
    {
        const std::unique_ptr<CSaveConverter> older(m_held);
        m_held = converter;
    }

private:
    CSaveConverter* m_held = nullptr;
};
CLeftToExit g_leftToExit;

// Passes status lines on and keeps them: what a failed save said, for its message.
class CKeptLines : public CStatusList
{
public:
    explicit CKeptLines(CStatusList& shown) : m_shown(shown) {}
    void AddLine(const std::string& line) override
    {
        m_shown.AddLine(line);
        m_text += (m_text.empty() ? "" : "\n") + line;
    }
    void AddErrorLine(const std::string& line) override { m_shown.AddErrorLine(line); }
    const std::string& Text() const { return m_text; }

private:
    CStatusList& m_shown;
    std::string m_text;
};

// Steps from choosing the save to writing it; whatever they throw ends the job.
JobResult ConvertAndSave(CSaveConverter& converter, const CSetupData& setup, CJobInterface& ui,
                         std::int32_t pop, std::atomic<bool>& busy)
{
    const std::optional<std::string> savePath = ui.ChooseOpenFile(OpenSaveChoice);
    if (!savePath)
        return ResultOpenCancelled;
    busy = true;
    ui.RefreshCursor();

    if (!converter.Load(*savePath, ui))
    {
        ui.ShowMessage("Could not load the Orvane save game file!");
        return ResultLoadFailed;
    }
    ui.RefreshCursor();

    if (!converter.Convert(setup.m_provinceMap, setup.m_header, setup.m_globalData,
                           setup.m_countries, setup.m_includes, setup.m_factories, setup.m_cultures,
                           ui, pop))
    {
        ui.ShowMessage("Could not convert!");
        return ResultConvertFailed;
    }
    ui.AddLine("File converted!");
    ui.AddLine("");

    const std::string proposed = ProposedTargetName(*savePath);
    FileChoice choice = WriteSaveChoice;
    choice.initialName = proposed.c_str();
    // A refused target or a failed save is told, and the chooser asks again
    // for the same conversion. Cancelled after a failed save, the job ends
    // with that failure.
    bool saveFailed = false;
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
        if (const std::optional<std::string> refusal = TargetRefusal(*savePath, *targetPath))
        {
            ui.ShowMessage(*refusal + ". Choose another file for the Selmark save.");
            continue;
        }
        ui.AddLine("Saving file...");
        CKeptLines failure(ui);
        if (converter.Save(*targetPath, GeneratorText, failure))
        {
            ui.AddLine("File saved successfully!");
            return ResultSaved;
        }
        // What the save said: the failure and the system's reason.
        ui.ShowMessage(failure.Text());
        saveFailed = true;
    }
}
} // namespace

JobResult RunConversionJob(const CSetupData& setup, CJobInterface& ui, std::int32_t pop,
                           std::atomic<bool>& busy, CConversionObserver* observer, JobTrees trees)
{
    // The job's own converter: its trees go with it when the job returns.
    auto converter = std::make_unique<CSaveConverter>();
    converter->SetObserver(observer);
    ui.ClearStatus();
    JobResult result = ResultException;
    try
    {
        result = ConvertAndSave(*converter, setup, ui, pop, busy);
    }
    catch (...)
    {
        ui.ShowMessage("Error while converting file!");
    }
    busy = false;
    ui.RefreshCursor();
#ifndef ARDENMERE_ADDRESS_SANITIZER
    // Left to the end of the process, which takes the memory back whole (under
    // AddressSanitizer every allocation must be freed, or its leak check fails).
    if (trees == TreesLeftToExit)
    {
        g_leftToExit.reset(converter.release());
        return result;
    }
#else
    static_cast<void>(trees);
#endif
    // The process goes on: what the trees took goes back to the system.
    converter.reset();
    ReturnFreedMemory();
    return result;
}
