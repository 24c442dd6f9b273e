// Countries converted on several threads must give exactly what one thread
// gives: the saved bytes, the error lines, the observer's calls in order, and
// the same stop where a bound is reached part way or the run is cancelled.

#include "convert_support.h"
#include "test_support.h"
#include "tools/hostile_inputs.h"
#include "tools/world_builder.h"

#include <gtest/gtest.h>
#include <sstream>

namespace
{
const std::string Fixtures = ARDENMERE_TEST_FIXTURES;

// Every call of the observer as a line; it cancels the run once it has
// converted `cancelAfter` countries, when given a progress.
class CEventLog : public CConversionObserver
{
public:
    CProgress* m_progress = nullptr;
    std::int32_t m_cancelAfter = 0;
    std::vector<std::string> m_lines;

    void OnCountryConverted(const std::string& source, const std::string& target) override
    {
        Log("converted", source, target);
        if (m_progress != nullptr && --m_cancelAfter == 0)
            m_progress->Cancel();
    }
    void OnCountryMerged(const std::string& source, const std::string& mother) override
    {
        Log("merged", source, mother);
    }
    void OnMotherCreated(const std::string& source, const std::string& mother) override
    {
        Log("mother", source, mother);
    }
    void OnCountryDropped(const std::string& source, CountryDrop reason,
                          const std::string& target) override
    {
        Log("dropped", source, reason, target);
    }
    void OnCountrySkipped() override { Log("skipped"); }
    void OnProvinceUnmapped(std::int32_t province) override { Log("unmapped", province); }
    void OnCityWithoutTableEntry(const std::string& country, std::int32_t province) override
    {
        Log("no table entry", country, province);
    }
    void OnRelationDropped(const std::string& country, const std::string& partner,
                           RelationDrop reason) override
    {
        Log("relation dropped", country, partner, reason);
    }
    void OnUnitSkipped(const std::string& country, const std::string& unitKey,
                       const std::string& name, UnitSkip reason) override
    {
        Log("unit skipped", country, unitKey, name, reason);
    }
    void OnConversionError(const std::string& reason) override { Log("error", reason); }
    void OnConversionFinished(const ConversionTotals& totals, bool converted) override
    {
        Log("finished", totals.countries, totals.provinces, totals.pops, totals.factories,
            totals.units, totals.divisions, totals.popTotal.value_or(-1), converted);
    }

private:
    template <typename... Parts> void Log(const Parts&... parts)
    {
        std::ostringstream line;
        ((line << parts << ' '), ...);
        m_lines.push_back(line.str());
    }
};

// What the program loads from a folder: the save and its Data.
struct CFolderInputs
{
    explicit CFolderInputs(const std::string& folder) : m_folder(folder)
    {
        CRecordedStatus status;
        m_provinces.SetReportStream(m_discard);
        EXPECT_TRUE(m_provinces.Load(folder + "/Data/Provinces.txt", status));
        const std::pair<CScriptFile*, const char*> files[] = {
            {&m_header, "Header"},     {&m_globaldata, "Globaldata"}, {&m_countries, "Countries"},
            {&m_includes, "Includes"}, {&m_factories, "Factories"},   {&m_cultures, "Cultures"}};
        for (const auto& [file, name] : files)
        {
            file->SetReportStream(m_discard);
            EXPECT_TRUE(file->Load(folder + "/Data/" + name + ".txt", status)) << name;
        }
    }
    SetupDocuments Documents() const
    {
        return {m_provinces, m_header,    m_globaldata, m_countries,
                m_includes,  m_factories, m_cultures};
    }

    std::string m_folder;
    mutable std::ostream m_discard{nullptr};
    CProvinceMap m_provinces;
    CScriptFile m_header, m_globaldata, m_countries, m_includes, m_factories, m_cultures;
};

// How a run is set up beyond its inputs.
struct CRunLimits
{
    PopConversion pop = PopConversion::On;
    // The output budget in nodes; 0 for the usual one.
    std::uint64_t nodes = 0;
    // Where numbering starts; 0 for the usual start.
    std::int32_t numberFrom = 0;
    // Cancels the run once it has converted this many countries; 0 for never.
    std::int32_t cancelAfter = 0;
};

// All a run shows of itself.
struct CRunRecord
{
    std::vector<std::string> status;
    std::string errorLines;
    std::vector<std::string> events;
    std::int32_t errors = 0;
    bool cancelled = false;
    std::string saved;
    std::uint64_t builtNodes = 0;
};

CRunRecord ConvertWith(const CFolderInputs& inputs, const CRunLimits& limits, std::size_t threads)
{
    CScriptFile save;
    save.SetReportStream(inputs.m_discard);
    CRecordedStatus loading;
    EXPECT_TRUE(save.Load(inputs.m_folder + "/save.rvg", loading));
    CSaveConverter converter;
    converter.SetThreads(threads);
    if (limits.nodes != 0)
        converter.SetOutputBudget(limits.nodes, MaxOutputBytes);
    if (limits.numberFrom != 0)
        converter.NumberFrom(limits.numberFrom);
    CProgress progress;
    CEventLog log;
    if (limits.cancelAfter != 0)
    {
        converter.SetProgress(&progress);
        log.m_progress = &progress;
        log.m_cancelAfter = limits.cancelAfter;
    }
    std::ostringstream errorLines;
    converter.SetReportStream(errorLines);
    CRecordedStatus status;
    const ConversionResult result =
        converter.Convert(std::move(save), inputs.Documents(), status, limits.pop, &log);
    CRunRecord record{status.m_lines,
                      errorLines.str(),
                      log.m_lines,
                      result.errors,
                      result.cancelled,
                      {},
                      converter.Built().m_nodes};
    if (result.save != nullptr)
    {
        const std::string path = inputs.m_folder + "/converted.rvg";
        EXPECT_TRUE(result.save->Save(path, "test", status));
        record.saved = ReadWholeFile(path);
    }
    return record;
}

void ExpectSameOnThreads(const CFolderInputs& inputs, const CRunLimits& limits,
                         const std::string& what, const std::string& reached = {})
{
    const CRunRecord one = ConvertWith(inputs, limits, 1);
    EXPECT_NE(one.errorLines.find(reached), std::string::npos)
        << what << ": the run does not reach " << reached;
    EXPECT_EQ(one.cancelled, limits.cancelAfter != 0) << what;
    for (const std::size_t threads : {2, 8})
    {
        const CRunRecord many = ConvertWith(inputs, limits, threads);
        const std::string on = what + " on " + std::to_string(threads) + " threads";
        EXPECT_EQ(many.errors, one.errors) << on;
        EXPECT_EQ(many.cancelled, one.cancelled) << on;
        EXPECT_EQ(many.status, one.status) << on;
        EXPECT_EQ(many.errorLines, one.errorLines) << on;
        EXPECT_EQ(many.events, one.events) << on;
        EXPECT_TRUE(many.saved == one.saved) << on << FirstDifference(one.saved, many.saved);
    }
}
} // namespace

TEST(CountryThreads, GeneratedWorldsConvertAsOnOneThread)
{
    const CTempDir folder;
    const std::string path = folder.Path().string();
    ASSERT_TRUE(WriteWorld(BuildWorld(1, 5), path));
    const CFolderInputs inputs(path);
    const CRunRecord whole = ConvertWith(inputs, {PopConversion::Off}, 1);
    ASSERT_EQ(whole.errors, 0);
    const std::uint64_t halfNodes = whole.builtNodes / 2;
    // About half of what the cities build: the budget is reached among them.
    const std::uint64_t amongCities =
        (ConvertWith(inputs, {PopConversion::On}, 1).builtNodes - whole.builtNodes) / 2;
    struct Case
    {
        const char* what;
        CRunLimits limits;
        // A line the one-thread run prints, when it stops part way.
        const char* reached;
    };
    const Case cases[] = {
        {"POPs", {PopConversion::On}, ""},
        {"no POPs", {PopConversion::Off}, ""},
        {"output budget", {PopConversion::Off, halfNodes}, "nodes of output"},
        {"numbered objects",
         {PopConversion::Off, 0, MaxNumberedObjects - 2000},
         "numbered objects"},
        {"cancelled", {PopConversion::Off, 0, 0, 40}, ""},
        {"output budget among the cities", {PopConversion::On, amongCities}, "nodes of output"},
        {"numbered objects among the cities",
         {PopConversion::On, 0, MaxNumberedObjects - 2000},
         "numbered objects"},
        {"cancelled with POPs", {PopConversion::On, 0, 0, 40}, ""},
    };
    for (const Case& c : cases)
        ExpectSameOnThreads(inputs, c.limits, c.what, c.reached);
}

TEST(CountryThreads, AnOutputHeavyWorldConvertsAsOnOneThread)
{
    const CTempDir folder;
    const std::string path = folder.Path().string();
    ASSERT_TRUE(WriteWorld(BuildWorld(1, 5, OutputHeavyShape()), path));
    const CFolderInputs inputs(path);
    for (const PopConversion pop : {PopConversion::On, PopConversion::Off})
        ExpectSameOnThreads(inputs, {pop}, "output-heavy");
}

TEST(CountryThreads, HostileInputsConvertAsOnOneThread)
{
    struct Case
    {
        std::string what;
        HostileInput input;
        // A line the one-thread run prints, when it stops part way.
        std::string reached;
    };
    std::vector<Case> cases;
    for (const HostileFamily& family : HostileFamilies())
        cases.push_back({family.name, family.build(family.first), ""});
    const std::string header = "globaldata = { startdate = { year = 1700 month = 1 day = 1 } }\n"
                               "header = { selectable = { ENG } }\n";
    // A country merging into one converted apart, whose template (named
    // otherwise than its tag) gives an owned list the merge cannot fill: the
    // error names the template.
    cases.push_back(
        {"merge into a template's words",
         {"name = \"Merged\"\n" + header +
              "country = { tag = ENG ownedprovinces = { 10 } }\n"
              "country = { tag = FRA }\ncountry = { tag = SCO ownedprovinces = { 200 } }\n",
          {{"Countries.txt", "tag_conversion_table = { ENG = GBX FRA = FRX }\n"
                             "mother_merge_table = { SCO = GBR }\n"
                             "GBX = { tag = GBR ownedprovinces = { a } }\n"
                             "FRX = { tag = FRA }\n"}},
          {}},
         ""});
    // Cities of three countries, one merged into its mother, at shared
    // locations: each record of a province serves the next city there in save
    // order, and a city without a table entry or mapping is told in order.
    cases.push_back(
        {"shared records",
         {"name = \"Shared\"\n" + header +
              "province = { id = 1 culture = anglosaxon religion = catholic }\n"
              "province = { id = 1 culture = dutch religion = reformed }\n"
              "province = { id = 2 culture = scottish religion = protestant }\n"
              "country = { tag = ENG city = { location = 1 population = 40000 }\n"
              "    city = { location = 2 population = 90000 manufactory = yes } }\n"
              "country = { tag = SCO city = { location = 1 population = 7000 }\n"
              "    city = { location = 99999 } city = { location = 2 } }\n"
              "country = { tag = FRA city = { location = 1 population = 300000 bailiff = yes }\n"
              "    city = { location = 3 } }\n",
          {{"Countries.txt", "tag_conversion_table = { ENG = GBX FRA = FRX }\n"
                             "mother_merge_table = { SCO = GBR }\n"
                             "GBX = { tag = GBR culture = { type = anglosaxon } }\n"
                             "FRX = { tag = FRA culture = { type = french } }\n"}},
          {}},
         ""});
    // Four countries of 300,000 technology entries each: the fourth reaches
    // the run's bound of entries.
    std::string traders = "name = \"Traders\"\n" + header;
    std::string tags;
    std::string templates;
    for (const char* tag : {"AAA", "BBB", "CCC", "DDD"})
    {
        traders += "country = { tag = " + std::string(tag) +
                   " technology = { trade = { level = 150005 } } }\n";
        tags += std::string(tag) + " = " + tag + " ";
        templates += std::string(tag) + " = { tag = " + tag + " }\n";
    }
    cases.push_back({"technology entries",
                     {traders,
                      {{"Countries.txt", "tag_conversion_table = { " + tags +
                                             "}\nmother_merge_table = { }\n" + templates}},
                      {}},
                     "technology entries"});
    for (const Case& c : cases)
    {
        const CTempDir folder;
        const std::string path = folder.Path().string();
        ASSERT_TRUE(WriteHostileInput(c.input, Fixtures + "/Data", path));
        const CFolderInputs loaded(path);
        for (const PopConversion pop : {PopConversion::On, PopConversion::Off})
            ExpectSameOnThreads(loaded, {pop}, c.what, c.reached);
    }
}
