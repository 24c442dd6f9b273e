#pragma once

#include "convert/conversion_observer.h"
#include "convert/save_converter.h"
#include "provinces/province_map.h"
#include "script/address_sanitizer.h"
#include "script/progress.h"
#include "script/script_file.h"
#include "script/status_list.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef ARDENMERE_ADDRESS_SANITIZER
// Leaves `held` to the end of the process, which takes its memory back whole
// rather than node by node: it stays reachable and is never destroyed. The one
// left before of the same type goes now. (Under AddressSanitizer every
// allocation is freed, for its leak check, so callers keep to freeing there.)
template <typename T> void LeaveToExit(std::unique_ptr<T> held)
{
    static T* s_held = nullptr;
    const std::unique_ptr<T> older(s_held);
    s_held = held.release();
}
#endif

// The version the programs show ("Version: 1.01", "Ardenmere 1.01").
inline constexpr const char* ProgramVersion = "1.01";
// Written into the second comment line of every converted save.
inline constexpr const char* GeneratorText = "Ardenmere - File Converter";
// The folder the setup files are read from, relative to the current directory,
// when it holds them.
inline constexpr const char* DefaultDataFolder = "Data";

// Where the setup files are read from, and every folder looked at for them.
// A folder is taken only when it holds all seven files.
struct DataFolderChoice
{
    std::string folder;
    std::vector<std::string> searched;
};

// The folder given (--data DIR) when there is one, and only it. Otherwise, in
// this order, the first that holds all seven setup files: Data below the
// current folder, then the Data folder installed with the program, found from
// the program's own location (../share/ardenmere/Data, or Data beside the .exe
// on Windows). When neither does, the first of them that is a folder, else
// Data below the current folder: its loading then tells what is missing.
DataFolderChoice FindDataFolder(const std::optional<std::string>& given);

// The folder's path as the report and the dialog name it: absolute, "." and
// ".." resolved, no separator at its end, however it was spelled; as given
// when the system cannot tell the current folder.
std::string FolderPath(const std::string& folder);

// Between a folder and a file name in the setup paths, in the platform's own form
// (the status lines show the path exactly as opened).
#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
#else
inline constexpr char PathSeparator = '/';
#endif

// How a file chooser is set up. The filter is "description|pattern||".
struct FileChoice
{
    const char* filter;
    const char* initialName;
    // Added to a chosen name that has none; empty for no default.
    const char* defaultExtension;
    // Ask before an existing file is replaced.
    bool promptOverwrite;
};

// No chooser proposes a pattern such as "*.rvg" as the name: some choosers
// take it as the name. The open chooser's pattern matches any letter case.
inline constexpr FileChoice OpenSaveChoice{"Orvane saves (*.rvg)|*.rvg|All files|*||", "", "",
                                           false};
// The job proposes a name of its own (ProposedTargetName).
inline constexpr FileChoice WriteSaveChoice{"Selmark Files (*.rvg)|*.rvg||", "", "rvg", true};

// The seven setup files, in the order they are loaded.
inline constexpr std::array<const char*, 7> SetupFileNames = {
    "Provinces.txt", "Header.txt",    "Globaldata.txt", "Countries.txt",
    "Includes.txt",  "Factories.txt", "Cultures.txt",
};

// A setup file's path in a Data folder, as the status lines show it: one
// separator between the folder and the name, however the folder ends.
inline std::string SetupFilePath(const std::string& folder, const char* name)
{
    const auto isSeparator = [](char c) { return c == '/' || c == PathSeparator; };
    std::string path = folder;
    while (path.size() > 1 && isSeparator(path.back()))
        path.pop_back();
    if (path.empty() || !isSeparator(path.back()))
        path += PathSeparator;
    return path + name;
}

// The name the save chooser proposes for the Selmark save converted from the
// Orvane save at `savePath`: "NAME-selmark.rvg" for "NAME.rvg", which is never
// the Orvane save itself.
std::string ProposedTargetName(const std::string& savePath);

// Why the file chosen for the Selmark save must not take it, or nothing when it
// may: it is the Orvane save itself (by identity, however it is spelled), or its
// name holds * or ?, a pattern rather than a name.
std::optional<std::string> TargetRefusal(const std::string& savePath,
                                         const std::string& targetPath);

// A failure that ends a job or the start-up, as its message box tells it: what
// failed, the job's reason lines (the path and the system's "Reason: ...", the
// "Conversion: ..." lines) and what to do.
struct FailureMessage
{
    std::string headline;
    std::vector<std::string> reasons;
    std::string advice;
};

// The whole text of a failure, one part a line.
std::string FailureText(const FailureMessage& failure);

// A file the conversion read that counted reading errors.
struct DamagedFile
{
    std::string path;
    // The Orvane save, rather than a setup file.
    bool isSave = false;
    std::int32_t errors = 0;
    // The line of the first error; 0 when it has none.
    std::uint32_t firstLine = 0;
    // It ended inside a block.
    bool cutOff = false;
    // The first error lines, as printed.
    std::vector<std::string> lines;
};

// The one line that warns of a damaged file once the save is written; it
// starts "Warning: ", for scripts to look for.
std::string DamagedFileWarning(const DamagedFile& file);
// The warnings of all the files, each with its first error lines, as a message.
std::string DamagedFilesText(const std::vector<DamagedFile>& files);

// The user-interface operations the start-up loading and the conversion job need.
// The dialog, the command line and the tests each provide them; status lines
// arrive through the inherited AddLine.
class CJobInterface : public CStatusList
{
public:
    virtual void ClearStatus() = 0;
    // A message with an OK button; returns once the user has seen it.
    virtual void ShowMessage(const std::string& text) = 0;
    // A failure that ends the job or the start-up; by default its whole text as a message.
    virtual void ShowFailure(const FailureMessage& failure) { ShowMessage(FailureText(failure)); }
    // The save is written, but files it was converted from counted reading
    // errors; by default their text as a message.
    virtual void ShowDamagedFiles(const std::vector<DamagedFile>& files)
    {
        ShowMessage(DamagedFilesText(files));
    }
    // An existing file to read, or nothing when the user cancels.
    virtual std::optional<std::string> ChooseOpenFile(const FileChoice& choice) = 0;
    // A file to write, or nothing when the user cancels.
    virtual std::optional<std::string> ChooseSaveFile(const FileChoice& choice) = 0;
    // The busy flag has changed: show or lift the wait cursor.
    virtual void RefreshCursor() = 0;
};

// What the message of a failed load of the setup files says around its reasons:
// by default that the program ends.
struct SetupFailureText
{
    std::string headline = "Failed to load local setup data files! Program is exiting...";
    std::string advice = "Name their folder with --data DIR.";
};

// The seven setup files, loaded before the jobs and only read by them.
class CSetupData
{
public:
    // Loads every file from the folder, all at once, and tells of them in their
    // fixed order as far as the first that cannot be opened. On failure the
    // user is told why, with the headline and advice given (by default, that
    // the program ends); on success "Global data loaded!" follows the files'
    // own status lines. A file that loads with errors counts as loaded. The
    // message of a failure tells where the files were looked for.
    bool Load(const DataFolderChoice& data, CJobInterface& ui,
              const SetupFailureText& failure = {});
    // From that folder only.
    bool Load(const std::string& folder, CJobInterface& ui) { return Load({folder, {folder}}, ui); }
    // The files as a conversion reads them.
    SetupDocuments Documents() const
    {
        return {m_provinceMap, m_header,    m_globalData, m_countries,
                m_includes,    m_factories, m_cultures};
    }

    CProvinceMap m_provinceMap;
    CScriptFile m_header;
    CScriptFile m_globalData;
    CScriptFile m_countries;
    CScriptFile m_includes;
    CScriptFile m_factories;
    CScriptFile m_cultures;
    // The files that loaded with reading errors, in the order loaded.
    std::vector<DamagedFile> m_damaged;
};

// How a conversion job ended.
enum JobResult
{
    ResultSaved,
    ResultOpenCancelled,
    ResultLoadFailed,
    ResultConvertFailed,
    ResultSaveCancelled,
    ResultSaveFailed,
    ResultException,
    // Stopped through its progress: nothing written, any existing target unchanged.
    ResultCancelled,
};

// What becomes of a job's trees when it ends: freed, for a process that runs
// more jobs, or left to the end of the process, which takes them back at once
// where freeing them node by node takes a good part of a second.
enum JobTrees
{
    TreesFreed,
    TreesLeftToExit,
};

// What a job tells, and what becomes of its trees: an observer, when given,
// is told what the conversion converts and leaves out (the save is the same
// either way); a progress, when given, is told how far loading, converting
// and saving have come, and may cancel the job.
struct JobOptions
{
    CConversionObserver* observer = nullptr;
    JobTrees trees = TreesFreed;
    CProgress* progress = nullptr;
};

// One click on "Convert": choose the Orvane save, load it, convert it, choose
// where to write the Selmark save and write it, reporting every stage. A target
// that TargetRefusal refuses is explained and asked for again, without
// converting again. `busy` is set from the moment a save is chosen until the
// job ends. Each job uses a converter of its own, so nothing carries over to
// the next one. Cancelled, the job ends at its next step with "Conversion
// cancelled." and writes nothing.
JobResult RunConversionJob(const CSetupData& setup, CJobInterface& ui, std::int32_t pop,
                           std::atomic<bool>& busy, const JobOptions& options = {});
