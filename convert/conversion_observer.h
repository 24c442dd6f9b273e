#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Why a country of the Orvane save ends up in no Selmark country.
enum CountryDrop : std::int32_t
{
    // Its tag maps to no template and it has no merge entry.
    DropNoTemplate = 0,
    // Its merge entry names a mother that has no template.
    DropMotherWithoutTemplate = 1,
};

// Why a relation of a converted country is left out.
enum RelationDrop : std::int32_t
{
    // The partner's tag maps to no Selmark tag and merges into no mother.
    RelationUnmapped = 0,
    // The country already holds its relation with the partner's mother.
    RelationAlreadyPresent = 1,
    // The partner merges into this very country.
    RelationMergedHere = 2,
};

// Why a land or naval unit of a converted country is left out.
enum UnitSkip : std::int32_t
{
    UnitNoLocation = 0,
    UnitUnmappedLocation = 1,
    UnitNoDivisions = 2,
};

// What the written save holds, counted once the conversion is done.
struct ConversionTotals
{
    std::int32_t countries = 0;
    std::int32_t provinces = 0;
    std::int32_t pops = 0;
    std::int32_t factories = 0;
    std::int32_t units = 0;
    std::int32_t divisions = 0;
    // The figure written as the header's "pop"; nothing without POP conversion.
    std::optional<std::int32_t> popTotal;
};

// Told by the converter whenever it converts, merges, creates or leaves out
// something. The converter holds at most one, borrowed; every verb does nothing
// unless overridden. Tags are those of the Orvane save unless named otherwise.
class CConversionObserver
{
public:
    virtual ~CConversionObserver() = default;

    // A country with a template of its own became the Selmark country `target`.
    virtual void OnCountryConverted(const std::string& /*source*/, const std::string& /*target*/) {}
    // A country without a template gave its provinces to the existing `mother`.
    virtual void OnCountryMerged(const std::string& /*source*/, const std::string& /*mother*/) {}
    // A country without a template built its `mother`, which was not there yet.
    virtual void OnMotherCreated(const std::string& /*source*/, const std::string& /*mother*/) {}
    // `target` is the Selmark tag the country maps to (empty when none) or its mother.
    virtual void OnCountryDropped(const std::string& /*source*/, CountryDrop /*reason*/,
                                  const std::string& /*target*/)
    {
    }
    // A country block without a tag.
    virtual void OnCountrySkipped() {}
    // A province number the conversion uses and the province mapping lacks.
    virtual void OnProvinceUnmapped(std::int32_t /*province*/) {}
    // A city of `country` whose province has no entry in the province table.
    virtual void OnCityWithoutTableEntry(const std::string& /*country*/, std::int32_t /*province*/)
    {
    }
    virtual void OnRelationDropped(const std::string& /*country*/, const std::string& /*partner*/,
                                   RelationDrop /*reason*/)
    {
    }
    // `unitKey` is "landunit" or "navalunit".
    virtual void OnUnitSkipped(const std::string& /*country*/, const std::string& /*unitKey*/,
                               const std::string& /*name*/, UnitSkip /*reason*/)
    {
    }
    // The conversion counted an error, for this reason ("the save has no \"header\"").
    virtual void OnConversionError(const std::string& /*reason*/) {}
    // The conversion has ended; `converted` is false when it counted errors.
    virtual void OnConversionFinished(const ConversionTotals& /*totals*/, bool /*converted*/) {}
    // A file the conversion read (the save, `isSave`, or a setup file) counted
    // `count` reading errors; `lines` are its first error lines.
    virtual void OnReadingErrors(const std::string& /*path*/, bool /*isSave*/,
                                 std::int32_t /*count*/, const std::vector<std::string>& /*lines*/)
    {
    }
    // What became of the converted save: written, or its save failed.
    virtual void OnSaveWritten() {}
    virtual void OnSaveFailed() {}
};
