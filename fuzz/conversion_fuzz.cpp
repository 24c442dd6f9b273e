// The whole conversion on arbitrary bytes, against the bundled Data folder.
//
// The input is a save, optionally followed by replacements of setup files:
// each "@@setup" marker and the byte after it (which file, modulo seven)
// start one. Every input is converted with POP conversion on and off, with a
// conversion report attached, and a converted save is saved as the program
// saves it (to a file in a folder in memory): with its POPs written from the
// plan, and again once they are built as nodes, to the same bytes.

#include "convert/conversion_report.h"
#include "convert/save_converter.h"
#include "fuzz_support.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace
{
constexpr std::string_view Marker = "@@setup";
constexpr std::size_t SetupFiles = 7;
// In the order the program loads them; the first is the province mapping.
constexpr std::array<const char*, SetupFiles> SetupNames = {
    "Provinces.txt", "Header.txt",    "Globaldata.txt", "Countries.txt",
    "Includes.txt",  "Factories.txt", "Cultures.txt"};

std::string DataPath(const char* name)
{
    return std::string(ARDENMERE_DATA_DIR) + "/" + name;
}

struct CBundledSetup
{
    CBundledSetup()
    {
        CDiscardedStatus status;
        bool loaded = m_provinces.Load(DataPath(SetupNames[0]), status);
        for (std::size_t i = 1; i < SetupFiles; ++i)
            loaded = loaded && m_scripts[i].Load(DataPath(SetupNames[i]), status);
        if (!loaded)
            std::abort();
    }
    CProvinceMap m_provinces;
    // Index 0 is unused, so the indexes follow SetupNames.
    std::array<CScriptFile, SetupFiles> m_scripts;
};

// A folder of its own, in memory where the system has one, for the saves:
// each save flushes its file and looks through the folder for leftovers.
class CSaveFolder
{
public:
    CSaveFolder()
    {
        const char* const memory = "/dev/shm";
        const char* const temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(access(memory, W_OK) == 0                 ? memory
                                          : temporary != nullptr && *temporary != 0 ? temporary
                                                                                    : "/tmp") +
                              "/ardenmere-fuzz-save-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_folder = pattern;
        m_target = m_folder + "/converted.rvg";
    }
    ~CSaveFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
    CSaveFolder(const CSaveFolder&) = delete;
    CSaveFolder& operator=(const CSaveFolder&) = delete;

    // Saves the converted save to the folder's one target and gives the bytes written.
    std::string Save(CConvertedSave& document) const
    {
        CDiscardedStatus status;
        if (!document.Save(m_target, "fuzz", status))
            std::abort();
        std::ifstream in(m_target, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string m_folder;
    std::string m_target;
};

struct CSplitInput
{
    std::string_view save;
    std::array<std::optional<std::string_view>, SetupFiles> replacements;
};

CSplitInput Split(std::string_view input)
{
    CSplitInput split;
    std::size_t at = input.find(Marker);
    split.save = input.substr(0, at);
    while (at != std::string_view::npos)
    {
        const std::size_t start = at + Marker.size();
        if (start >= input.size())
            break;
        const std::size_t which = static_cast<std::uint8_t>(input[start]) % SetupFiles;
        at = input.find(Marker, start + 1);
        const std::size_t end = at == std::string_view::npos ? input.size() : at;
        split.replacements[which] = input.substr(start + 1, end - start - 1);
    }
    return split;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CBundledSetup bundled;
    static const CScratchFile saveFile("save");
    static const CScratchFile setupFile("setup");
    static const CSaveFolder saveFolder;
    CDiscardedStatus status;

    const CSplitInput input = Split(std::string_view(reinterpret_cast<const char*>(data), size));

    const CProvinceMap* provinces = &bundled.m_provinces;
    std::array<const CScriptFile*, SetupFiles> scripts{};
    std::unique_ptr<CProvinceMap> ownProvinces;
    std::array<std::unique_ptr<CScriptFile>, SetupFiles> ownScripts;
    for (std::size_t i = 0; i < SetupFiles; ++i)
    {
        scripts[i] = &bundled.m_scripts[i];
        if (!input.replacements[i])
            continue;
        const std::string& path = setupFile.Write(std::string(*input.replacements[i]));
        if (i == 0)
        {
            ownProvinces = std::make_unique<CProvinceMap>();
            ownProvinces->SetReportStream(DiscardStream());
            if (!ownProvinces->Load(path, status))
                std::abort();
            provinces = ownProvinces.get();
        }
        else
        {
            ownScripts[i] = std::make_unique<CScriptFile>();
            ownScripts[i]->SetReportStream(DiscardStream());
            if (!ownScripts[i]->Load(path, status))
                std::abort();
            scripts[i] = ownScripts[i].get();
        }
    }

    const std::string& savePath = saveFile.Write(std::string(input.save));
    const SetupDocuments setup{*provinces,  *scripts[1], *scripts[2], *scripts[3],
                               *scripts[4], *scripts[5], *scripts[6]};
    for (const PopConversion pop : {PopConversion::On, PopConversion::Off})
    {
        CScriptFile save;
        save.SetReportStream(DiscardStream());
        if (!save.Load(savePath, status))
            std::abort();
        CSaveConverter converter;
        CConversionReport report;
        converter.SetReportStream(DiscardStream());
        ConversionResult result;
        try
        {
            result = converter.Convert(std::move(save), setup, status, pop, &report);
        }
        catch (const std::runtime_error&)
        {
            // The conversion's own report of a missing required entry.
            continue;
        }
        if (report.Format().empty())
            std::abort();
        if (!result.Converted())
            continue;
        // A conversion that counts no error is one the writer can save, POPs
        // included, the same from the plan as from the nodes.
        const std::string fromPlan = saveFolder.Save(*result.save);
        result.save->BuildPops();
        if (saveFolder.Save(*result.save) != fromPlan)
            std::abort();
    }
    return 0;
}
