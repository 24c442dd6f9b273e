#include "convert/convert_support.h"

#include "test_support.h"

#include <sstream>
#include <stdexcept>

namespace
{
// Swallows the readers' error lines; a stream without a buffer writes nothing.
std::ostream& Discard()
{
    static std::ostream discard(nullptr);
    return discard;
}
} // namespace

void LoadScriptText(CScriptFile& file, const std::string& text)
{
    const CTempDir folder;
    const std::string path = folder.WriteFile("document.txt", text);
    file.SetReportStream(Discard());
    CRecordedStatus status;
    if (!file.Load(path, status))
        throw std::runtime_error("cannot load " + path);
}

std::unique_ptr<CScriptFile> LoadScript(const std::string& text)
{
    auto file = std::make_unique<CScriptFile>();
    LoadScriptText(*file, text);
    return file;
}

std::unique_ptr<CProvinceMap> LoadProvinces(const std::string& text)
{
    const CTempDir folder;
    const std::string path = folder.WriteFile("Provinces.txt", text);
    auto map = std::make_unique<CProvinceMap>();
    map->SetReportStream(Discard());
    CRecordedStatus status;
    if (!map->Load(path, status))
        throw std::runtime_error("cannot load " + path);
    return map;
}

std::string WriteItems(const CScriptNode& node)
{
    std::ostringstream out;
    for (const auto& child : node.m_children)
        child->Write(out, 0);
    return out.str();
}
