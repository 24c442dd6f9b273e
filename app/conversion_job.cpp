#include "app/conversion_job.h"

#include "convert/save_converter.h"

#include <utility>

bool CSetupData::Load(const std::string& folder, CJobInterface& ui)
{
    const auto path = [&folder](const char* name) { return folder + PathSeparator + name; };
    bool loaded = m_provinceMap.Load(path("Provinces.txt"), ui);
    const std::pair<CScriptFile*, const char*> files[] = {
        {&m_header, "Header.txt"},       {&m_globalData, "Globaldata.txt"},
        {&m_countries, "Countries.txt"}, {&m_includes, "Includes.txt"},
        {&m_factories, "Factories.txt"}, {&m_cultures, "Cultures.txt"},
    };
    // The first file that cannot be opened ends the loading.
    for (const auto& [file, name] : files)
        loaded = loaded && file->Load(path(name), ui);
    if (!loaded)
    {
        ui.ShowMessage("Failed to load local setup data files! Program is exiting...");
        return false;
    }
    ui.AddLine("Global data loaded!");
    return true;
}

namespace
{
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

    const std::optional<std::string> targetPath = ui.ChooseSaveFile(WriteSaveChoice);
    if (!targetPath)
    {
        ui.AddLine("Save aborted...");
        return ResultSaveCancelled;
    }
    ui.AddLine("Saving file...");
    if (!converter.Save(*targetPath, GeneratorText, ui))
        return ResultSaveFailed;
    ui.AddLine("File saved successfully!");
    return ResultSaved;
}
} // namespace

JobResult RunConversionJob(const CSetupData& setup, CJobInterface& ui, std::int32_t pop,
                           std::atomic<bool>& busy, CConversionObserver* observer)
{
    // The job's own converter: its trees go with it when the job returns.
    CSaveConverter converter;
    converter.SetObserver(observer);
    ui.ClearStatus();
    JobResult result = ResultException;
    try
    {
        result = ConvertAndSave(converter, setup, ui, pop, busy);
    }
    catch (...)
    {
        ui.ShowMessage("Error while converting file!");
    }
    busy = false;
    ui.RefreshCursor();
    return result;
}
