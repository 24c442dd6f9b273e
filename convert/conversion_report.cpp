/*
 * Gathers the converter's events as they arrive and turns them into text on request. The On...
 * methods only count or store: repeated events raise the count of one map entry, and the sorted
 * maps give the lists their order. Format writes the full report, with Result supplying its
 * outcome line, while LeftOut condenses the losses into one sentence. Both only read, so they show
 * whatever has been reported up to the call.
 */
#include "convert/conversion_report.h"

#include <numeric>
#include <sstream>

void CConversionReport::OnCountryConverted(const std::string& source, const std::string& target)
{
    // A new pair starts at zero, so its first event makes it 1; the other maps here count the same
    // way.
    ++m_converted[{source, target}];
}

void CConversionReport::OnCountryMerged(const std::string& source, const std::string& mother)
{
    ++m_merged[{source, mother}];
}

void CConversionReport::OnMotherCreated(const std::string& source, const std::string& mother)
{
    ++m_mothers[{source, mother}];
}

void CConversionReport::OnCountryDropped(const std::string& source, CountryDrop reason,
                                         const std::string& target)
{
    // The reason is the index into the array, and at() throws for one outside it. A new reason
    // needs a larger array as well as its own list in Format.
    ++m_dropped.at(static_cast<std::size_t>(reason))[{source, target}];
}

void CConversionReport::OnCountrySkipped()
{
    ++m_skipped;
}

void CConversionReport::OnProvinceUnmapped(std::int32_t province)
{
    ++m_unmapped[province];
}

void CConversionReport::OnCityWithoutTableEntry(const std::string& country, std::int32_t province)
{
    // The province leads the key, so the list is sorted by province number first and by country
    // within it.
    ++m_citiesWithoutEntry[{province, country}];
}

void CConversionReport::OnRelationDropped(const std::string& country, const std::string& partner,
                                          RelationDrop reason)
{
    ++m_relations.at(static_cast<std::size_t>(reason))[{country, partner}];
}

void CConversionReport::OnUnitSkipped(const std::string& country, const std::string& unitKey,
                                      const std::string& name, UnitSkip reason)
{
    // Units of one country with the same key and name share an entry, and show up as one line with
    // a count.
    ++m_units.at(static_cast<std::size_t>(reason))[{country, unitKey, name}];
}

void CConversionReport::OnConversionError(const std::string& reason)
{
    m_errors.push_back(reason);
}

void CConversionReport::OnReadingErrors(const std::string& path, bool isSave, std::int32_t count,
                                        const std::vector<std::string>& lines)
{
    m_readingErrors.push_back({path, count, lines});
    // Once set it stays set, so a damaged setup file reported after the save doesn't hide the
    // damage to the save.
    m_damagedSave = m_damagedSave || isSave;
}

void CConversionReport::OnConversionFinished(const ConversionTotals& totals, bool converted)
{
    m_totals = totals;
    m_finished = true;
    // Stays false until a conversion finishes without errors, and Result relies on that.
    m_succeeded = converted;
}

namespace
{
// Adds up the counts, not the entries: one pair seen twice and another seen once give 3, though
// the map holds 2.
template <typename Map> std::int32_t Occurrences(const Map& entries)
{
    return std::accumulate(entries.begin(), entries.end(), std::int32_t{0},
                           [](std::int32_t sum, const auto& entry) { return sum + entry.second; });
}

// One entry of a list; one seen more than once says how often.
void AddLine(std::ostringstream& out, const char* indent, const std::string& text,
             std::int32_t count)
{
    out << indent << text;
    // An entry seen once stands alone; one seen three times ends in ", 3 times".
    if (count > 1)
        out << ", " << count << " times";
    out << '\n';
}

// "Heading: N" and the entries below it, one line each.
template <typename Map, typename Describe>
void AddList(std::ostringstream& out, const char* indent, const std::string& heading,
             const Map& entries, Describe describe)
{
    // The heading is written for an empty map too, with 0, so the report keeps the same shape for
    // every run.
    out << indent << heading << ": " << Occurrences(entries) << '\n';
    // Kept in a named string because AddLine gets a pointer into it, which must stay valid through
    // the loop.
    const std::string deeper = std::string(indent) + "  ";
    for (const auto& [key, count] : entries)
        AddLine(out, deeper.c_str(), describe(key), count);
}

std::string Arrow(const std::pair<std::string, std::string>& tags)
{
    return tags.first + " -> " + tags.second;
}

std::string Plural(std::int32_t count, const char* one, const char* many)
{
    // Zero takes the plural: "0 units", "1 unit", "2 units".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}
} // namespace

// Countries, relations and units are counted by event, provinces by distinct number: a province
// used five times counts as 1, a relation dropped twice as 2. Cities without a table entry are not
// part of this sentence; only Format lists them.
std::string CConversionReport::LeftOut() const
{
    const std::int32_t countries = Occurrences(m_dropped[DropNoTemplate]) +
                                   Occurrences(m_dropped[DropMotherWithoutTemplate]) + m_skipped;
    const auto provinces = static_cast<std::int32_t>(m_unmapped.size());
    std::int32_t relations = 0;
    for (const TagPairs& dropped : m_relations)
        relations += Occurrences(dropped);
    std::int32_t units = 0;
    for (const auto& skipped : m_units)
        units += Occurrences(skipped);
    if (countries == 0 && provinces == 0 && relations == 0 && units == 0)
        return "";
    return "Left out: " + Plural(countries, "country", "countries") + ", " +
           Plural(provinces, "unmapped province", "unmapped provinces") + ", " +
           Plural(relations, "relation", "relations") + ", " + Plural(units, "unit", "units");
}

// Builds the outcome from the gravest finding down. A failed conversion ends the line at once;
// otherwise damage to the input comes first, then the fate of the save.
std::string CConversionReport::Result() const
{
    if (!m_succeeded)
        return "not converted (the conversion counted errors)";
    std::string result = "converted";
    // A damaged save outranks a damaged setup file, so with both only the save is named here; the
    // reading errors below list each file.
    if (m_damagedSave)
        result += " from a damaged save";
    else if (!m_readingErrors.empty())
        result += " with a damaged setup file";
    // A written save adds nothing, so a clean run reads just "converted".
    if (m_save == SaveFailed)
        result += "; the save failed, nothing was written";
    else if (m_save == SaveNotTried)
        result += "; not saved";
    return result;
}

// Writes the summary, then the errors, then the lists. The summary's figures come from the totals
// given to OnConversionFinished, not from the lists, and stay at zero until then.
std::string CConversionReport::Format() const
{
    std::ostringstream out;
    out << "Conversion report\n\nSummary\n";
    out << "  Result: " << Result() << '\n';
    // Only a save that was written holds them; otherwise they are what the run built.
    const char* const written = m_save == SaveWritten ? "written" : "built, not written";
    out << "  Countries " << written << ": " << m_totals.countries << '\n';
    out << "  Provinces " << written << ": " << m_totals.provinces << '\n';
    out << "  POPs " << written << ": " << m_totals.pops << '\n';
    out << "  Factories " << written << ": " << m_totals.factories << '\n';
    out << "  Units " << written << ": " << m_totals.units << '\n';
    out << "  Divisions " << written << ": " << m_totals.divisions << '\n';
    out << "  POP total: ";
    if (m_totals.popTotal)
        out << *m_totals.popTotal << '\n';
    else
        out << "none (no POP conversion)\n";
    if (!m_dataFolder.empty())
        out << "  Data folder: " << m_dataFolder << '\n';

    // Summed in 64 bits, so the counts of several files can't overflow together.
    std::int64_t readingErrors = 0;
    for (const ReadingErrors& file : m_readingErrors)
        readingErrors += file.count;
    out << "\nReading errors: " << readingErrors << '\n';
    for (const ReadingErrors& file : m_readingErrors)
    {
        out << "  " << file.path << ": " << file.count << '\n';
        for (const std::string& line : file.lines)
            out << "    " << line << '\n';
        // Only the first error lines of a file are kept, so the rest is given as a number: 12
        // errors with 10 lines end in "and 2 more".
        if (const auto more = file.count - static_cast<std::int32_t>(file.lines.size()); more > 0)
            out << "    and " << more << " more\n";
    }
    out << "\nConversion errors: " << m_errors.size() << '\n';
    for (const std::string& reason : m_errors)
        out << "  " << reason << '\n';

    out << "\nCountries\n";
    AddList(out, "  ", "Converted", m_converted, Arrow);
    AddList(out, "  ", "Merged into an existing mother", m_merged, Arrow);
    AddList(out, "  ", "Created their mother", m_mothers, Arrow);
    // The second tag is empty when the country maps to none, and then the source tag stands alone;
    // otherwise the line reads "AAA -> BBB (no template)".
    AddList(out, "  ", "Dropped, no template and no merge entry", m_dropped[DropNoTemplate],
            [](const std::pair<std::string, std::string>& tags)
            { return tags.second.empty() ? tags.first : Arrow(tags) + " (no template)"; });
    AddList(out, "  ", "Dropped, the mother has no template", m_dropped[DropMotherWithoutTemplate],
            [](const std::pair<std::string, std::string>& tags)
            { return tags.first + " (mother " + tags.second + ")"; });
    // A plain number, since a country without a tag has nothing to be listed by.
    out << "  Skipped, no tag: " << m_skipped << '\n';

    out << '\n';
    out << "Orvane provinces the mapping lacks: " << m_unmapped.size() << '\n';
    for (const auto& [province, uses] : m_unmapped)
        out << "  " << province << ": " << Plural(uses, "use", "uses") << '\n';

    out << '\n';
    // With no indent the heading stands at the margin, and the cities are set two spaces in.
    AddList(out, "", "Cities that wrote no province (not in the province table)",
            m_citiesWithoutEntry,
            [](const std::pair<std::int32_t, std::string>& city)
            { return std::to_string(city.first) + " (" + city.second + ")"; });

    out << '\n';
    // The total names each reason by index, so a new RelationDrop has to be added here as well as
    // to the lists below.
    out << "Relations dropped: "
        << Occurrences(m_relations[0]) + Occurrences(m_relations[1]) + Occurrences(m_relations[2])
        << '\n';
    const auto relation = [](const std::pair<std::string, std::string>& tags)
    { return tags.first + " with " + tags.second; };
    AddList(out, "  ", "No mapping", m_relations[RelationUnmapped], relation);
    AddList(out, "  ", "Already present", m_relations[RelationAlreadyPresent], relation);
    AddList(out, "  ", "Merged into this country", m_relations[RelationMergedHere], relation);

    out << '\n';
    out << "Units skipped: "
        << Occurrences(m_units[0]) + Occurrences(m_units[1]) + Occurrences(m_units[2]) << '\n';
    // Gives lines such as: AAA landunit "First Army". The quotes keep a unit without a name
    // visible as "".
    const auto unit = [](const std::tuple<std::string, std::string, std::string>& key)
    { return std::get<0>(key) + " " + std::get<1>(key) + " \"" + std::get<2>(key) + "\""; };
    AddList(out, "  ", "No location", m_units[UnitNoLocation], unit);
    AddList(out, "  ", "Unmapped location", m_units[UnitUnmappedLocation], unit);
    AddList(out, "  ", "No divisions", m_units[UnitNoDivisions], unit);
    return out.str();
}
