#pragma once

#include "convert/conversion_observer.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Collects what one conversion converted, merged, created and left out, and
// gives it as plain text: the totals first, then every list sorted, with counts.
class CConversionReport : public CConversionObserver
{
public:
    void OnCountryConverted(const std::string& source, const std::string& target) override;
    void OnCountryMerged(const std::string& source, const std::string& mother) override;
    void OnMotherCreated(const std::string& source, const std::string& mother) override;
    void OnCountryDropped(const std::string& source, CountryDrop reason,
                          const std::string& target) override;
    void OnCountrySkipped() override;
    void OnProvinceUnmapped(std::int32_t province) override;
    void OnCityWithoutTableEntry(const std::string& country, std::int32_t province) override;
    void OnRelationDropped(const std::string& country, const std::string& partner,
                           RelationDrop reason) override;
    void OnUnitSkipped(const std::string& country, const std::string& unitKey,
                       const std::string& name, UnitSkip reason) override;
    void OnConversionError(const std::string& reason) override;
    void OnConversionFinished(const ConversionTotals& totals, bool converted) override;
    void OnReadingErrors(const std::string& path, bool isSave, std::int32_t count,
                         const std::vector<std::string>& lines) override;
    void OnSaveWritten() override { m_save = SaveWritten; }
    void OnSaveFailed() override { m_save = SaveFailed; }

    // The folder the setup files were read from, named in the summary; a
    // report without one names none.
    void SetDataFolder(std::string folder) { m_dataFolder = std::move(folder); }

    // True once a conversion has run to its end, successful or not.
    bool HasFinished() const { return m_finished; }
    std::string Format() const;
    // "Left out: 2 countries, 1 unmapped province, 0 relations,
    // 3 units": how much of each the report lists; empty when nothing was left out.
    std::string LeftOut() const;

private:
    // The summary's "Result: " line.
    std::string Result() const;

    using TagPairs = std::map<std::pair<std::string, std::string>, std::int32_t>;

    TagPairs m_converted;
    TagPairs m_merged;
    TagPairs m_mothers;
    std::array<TagPairs, 2> m_dropped;
    std::int32_t m_skipped = 0;
    std::map<std::int32_t, std::int32_t> m_unmapped;
    std::map<std::pair<std::int32_t, std::string>, std::int32_t> m_citiesWithoutEntry;
    std::array<TagPairs, 3> m_relations;
    std::array<std::map<std::tuple<std::string, std::string, std::string>, std::int32_t>, 3>
        m_units;
    // In the order the conversion counted them.
    std::vector<std::string> m_errors;
    // Each file read with errors, in the order read.
    struct ReadingErrors
    {
        std::string path;
        std::int32_t count;
        std::vector<std::string> lines;
    };
    std::vector<ReadingErrors> m_readingErrors;
    bool m_damagedSave = false;
    ConversionTotals m_totals;
    bool m_finished = false;
    bool m_succeeded = false;
    enum SaveEnd
    {
        SaveNotTried,
        SaveWritten,
        SaveFailed,
    };
    SaveEnd m_save = SaveNotTried;
    std::string m_dataFolder;
};
