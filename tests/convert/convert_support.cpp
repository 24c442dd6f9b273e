/*
 * Turns test text into loaded documents, runs the converter on them and reads results back out of
 * the node trees. The loaders send reader messages to a stream that drops them and throw when a
 * load fails, so a test never goes on with a document that did not load. The lookup functions see
 * direct children only and hand out pointers into the tree, which has to outlive them. The Convert
 * overloads end in the first one, which loads the seven setup texts anew for every run.
 */
#include "convert/convert_support.h"

#include "test_support.h"

#include <sstream>
#include <stdexcept>

namespace
{
// Swallows the readers' error lines; a stream without a buffer writes nothing.
std::ostream& Discard()
{
    // Static, because callers are given a reference that has to stay valid after this function
    // returns.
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
    // The items are written at indent 0 and without the node's own name or braces, so a test
    // compares plain lines such as "capital = 302".
    for (const auto& child : node.Children())
        child->Write(out, 0);
    return out.str();
}

CScriptNode* Child(const CScriptNode* node, const std::string& name)
{
    for (const auto& child : node->Children())
        if (child->Name() == name)
            return child;
    return nullptr;
}

std::vector<const CScriptNode*> Children(const CScriptNode* node, const std::string& name)
{
    std::vector<const CScriptNode*> found;
    for (const auto& child : node->Children())
        if (child->Name() == name)
            found.push_back(child);
    return found;
}

std::string Word(const CScriptNode* node, const std::string& name)
{
    const CScriptNode* child = Child(node, name);
    return child && !child->Strings().empty() ? child->Strings()[0].Text() : "<missing>";
}

std::vector<std::string> ChildNames(const CScriptNode& node)
{
    std::vector<std::string> names;
    for (const auto& child : node.Children())
        names.emplace_back(child->Name());
    return names;
}

std::string ValueText(const CScriptNode* entry)
{
    if (entry == nullptr)
        return "<missing>";
    std::ostringstream out;
    entry->Write(out, 0);
    std::string text = out.str();
    // An entry written as "capital = 302" and a line break gives "302". The name is cut only at
    // the very start and one line break at the end, so the inner lines of a block stay as written.
    const std::string prefix = std::string(entry->Name()) + " = ";
    if (text.rfind(prefix, 0) == 0)
        text.erase(0, prefix.size());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

CScriptNode* CCountryStepTest::Source(const std::string& text)
{
    // The vector owns the documents through pointers, so a later call may grow it without moving a
    // document whose node was already handed out. The text needs at least one top-level node, as
    // the first is taken unchecked.
    m_documents.push_back(LoadScript(text));
    return m_documents.back()->m_root->Children()[0];
}

CScriptNode* CCountryStepTest::NewCountry()
{
    CScriptNode* country = m_targetRoot.AddChild("country", StateClosed);
    country->m_kind = KindBlock;
    return country;
}

ConversionResult CInputs::Convert(CSaveConverter& converter, CScriptFile& save, std::int32_t pop,
                                  CStatusList& status, CConversionObserver* observer) const
{
    const auto provinceMap = LoadProvinces(provinces);
    const auto headerFile = LoadScript(header);
    const auto globaldataFile = LoadScript(globaldata);
    const auto countriesFile = LoadScript(countries);
    const auto includesFile = LoadScript(includes);
    const auto factoriesFile = LoadScript(factories);
    const auto culturesFile = LoadScript(cultures);
    const SetupDocuments setup{*provinceMap,  *headerFile,    *globaldataFile, *countriesFile,
                               *includesFile, *factoriesFile, *culturesFile};
    // Any pop other than 0, negative ones included, turns POPs on. The save is passed on as an
    // rvalue, so a caller must not count on its content afterwards.
    return converter.Convert(std::move(save), setup, status,
                             pop != 0 ? PopConversion::On : PopConversion::Off, observer);
}

ConversionResult CInputs::Convert(CSaveConverter& converter, CScriptFile& save,
                                  std::int32_t pop) const
{
    CRecordedStatus status;
    return Convert(converter, save, pop, status);
}

ConversionResult CInputs::Convert(const std::string& save, std::int32_t pop,
                                  CConversionObserver* observer) const
{
    CScriptFile file;
    LoadScriptText(file, save);
    CSaveConverter converter;
    CRecordedStatus status;
    return Convert(converter, file, pop, status, observer);
}
