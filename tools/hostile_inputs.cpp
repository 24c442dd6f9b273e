/*
 * Builds saves and setup files whose cost would grow with the product of two sizes if the
 * converter did its work naively. The builder functions put text together from small helpers and
 * return a HostileInput: the save, the setup files to replace and a command-line option.
 * HostileFamilies lists them with a first size, and a caller passes the chosen n to the family's
 * build function. WriteHostileInput then lays the result out on disk, with the bundled setup files
 * filling the gaps.
 */
#include "tools/hostile_inputs.h"

#include <filesystem>
#include <fstream>
#include <unordered_map>

namespace
{
namespace fs = std::filesystem;

// The count must not be negative, as it is converted to an unsigned size for the reservation.
std::string Repeat(const std::string& text, std::int32_t times)
{
    std::string repeated;
    repeated.reserve(text.size() * static_cast<std::size_t>(times));
    for (std::int32_t i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

// The items item(1) to item(n), one after the other.
template <typename Item> std::string Each(std::int32_t n, Item item)
{
    std::string text;
    for (std::int32_t i = 1; i <= n; ++i)
        text += item(i);
    return text;
}

std::string N(std::int32_t i)
{
    return std::to_string(i);
}

// Header entries for one selectable country, shared by the families that do not vary the header.
const char* const Header = "selectable = { ENG }\nENG = { ai = no }\n";

// A save with the given header entries, then `rest` (provinces and countries).
std::string Save(const std::string& header, const std::string& rest)
{
    return "name = \"Hostile\"\nglobaldata =\n{\n    startdate = { year = 1700 month = 1 day = 1 "
           "}\n}\n"
           "header =\n{\n" +
           header + "}\n" + rest;
}

// One country of tag ENG (converted to GBR), with its tag first.
std::string England(const std::string& body)
{
    return "country =\n{\n    tag = ENG\n" + body + "}\n";
}

// Countries.txt: the tables and then the templates.
std::string Countries(const std::string& tags, const std::string& merges,
                      const std::string& templates)
{
    return "tag_conversion_table = {\n" + tags + "}\nmother_merge_table = {\n" + merges + "}\n" +
           templates;
}

// What is passed as `more` lands inside the country's block, after the culture, so a caller can
// make the template as large as it likes.
std::string Template(const std::string& tag, const std::string& culture,
                     const std::string& more = std::string())
{
    return tag + " = { tag = " + tag + " culture = { type = " + culture + " } " + more + "}\n";
}

// Orvane province 1 standing for n Selmark provinces.
std::string WideProvince(std::int32_t n)
{
    // For n = 3 the row is: 1 "Wide" 2 3 4. The numbers start at 2 because of the i + 1.
    return "1 \"Wide\"" + Each(n, [](std::int32_t i) { return " " + N(i + 1); }) + "\n";
}

// As many closing braces as opening ones, so the text stays well formed. For n = 2 it is: city = {
// city = { location = 1 population = 50000 } }.
HostileInput NestedCities(std::int32_t n)
{
    return {Save(Header, England(Repeat("city = { ", n) + "location = 1 population = 50000 " +
                                 Repeat("} ", n) + "\n")),
            {},
            {}};
}

// The same nesting with relation blocks, whose innermost one holds the tag and the value.
HostileInput NestedRelations(std::int32_t n)
{
    return {Save(Header, England(Repeat("relation = { ", n) + "tag = FRA value = 5 " +
                                 Repeat("} ", n) + "\n")),
            {},
            {}};
}

// The long word stands in the save only once; the cost comes from repeating it in the output. The
// population is close to the largest signed 32-bit number, 2147483647, and still fits.
HostileInput LongReligion(std::int32_t kilobytes)
{
    const std::string religion(static_cast<std::size_t>(kilobytes) * 1024, 'r');
    return {Save(Header, "province = { id = 1 culture = anglosaxon religion = " + religion +
                             " }\n" + England("city = { location = 1 population = 2000000000 }\n")),
            {},
            {}};
}

// Here the long word is the culture in the template of Countries.txt, so the save stays small
// while its one land unit is huge.
HostileInput LongCulture(std::int32_t kilobytes)
{
    const std::string culture(static_cast<std::size_t>(kilobytes) * 1024, 'c');
    return {Save(Header, England("landunit = { name = \"Horde\" inf = 300000000 location = 1 }\n")),
            {{"Countries.txt", Countries("ENG = GBR\n", "", Template("GBR", culture))}},
            {}};
}

// Both lists name province 1 n times, and that province stands for n others. At n = 1000,
// expanding each mention would give 2 * 1000 * 1000 = 2000000 entries from a few kilobytes.
HostileInput WideOwnedList(std::int32_t n)
{
    const std::string list = Repeat("1 ", n);
    return {Save(Header, England("ownedprovinces = { " + list + "}\nnationalprovinces = { " + list +
                                 "}\n")),
            {{"Provinces.txt", WideProvince(n)}},
            {}};
}

// All n cities lie in the one wide province, so pairing each city with each of its provinces takes
// n * n steps.
HostileInput WideCities(std::int32_t n)
{
    return {Save(Header, England(Repeat("city = { location = 1 }\n", n))),
            {{"Provinces.txt", WideProvince(n)}},
            {}};
}

// The depth is in a setup file here, not in the save. The outer globaldata block adds one more
// level to the n nested ones.
HostileInput DeepGlobaldata(std::int32_t n)
{
    return {Save(Header, England("")),
            {{"Globaldata.txt",
              "globaldata = { " + Repeat("a = { ", n) + "b = 1 " + Repeat("} ", n) + "}\n"}},
            {}};
}

// A search through the groups for each city would pass g1 to gn before it reaches zzz: at n = 2500
// that is 2500 * 2501 = 6252500 comparisons.
HostileInput ManyCultureGroups(std::int32_t n)
{
    // Every city's record names the group that comes last.
    return {Save(Header,
                 Each(n, [](std::int32_t i)
                      { return "province = { id = " + N(i) + " culture = zzz religion = x }\n"; }) +
                     England(Each(n, [](std::int32_t i)
                                  { return "city = { location = " + N(i) + " }\n"; }))),
            {{"Cultures.txt",
              "cultures = {\n" +
                  Each(n, [](std::int32_t i) { return "g" + N(i) + " = { c" + N(i) + " }\n"; }) +
                  "zzz = { british }\n}\nprovince_culture = { 1 = { culture = british } }\n"}},
            {}};
}

HostileInput CollidingProvinces(std::int32_t n)
{
    // Multiples of the bucket count a hash table of n province numbers ends with.
    std::unordered_map<std::int32_t, int> table;
    // Filled one key at a time, so that the table grows through the same rehashes as one filled
    // from a save.
    for (std::int32_t i = 0; i < n; ++i)
        table[i];
    const auto buckets = static_cast<std::int32_t>(table.bucket_count());
    // With 13 buckets the numbers would be 13, 26, 39 and so on, which all leave remainder 0 and
    // share a bucket where the hash is the number itself. The bucket count depends on the standard
    // library, so the save may differ between platforms. The product i * buckets has to fit in 32
    // bits.
    const auto id = [buckets](std::int32_t i) { return N(i * buckets); };
    return {Save(Header,
                 Each(n, [&](std::int32_t i)
                      { return "province = { id = " + id(i) + " culture = x religion = x }\n"; }) +
                     England(Each(n, [&](std::int32_t i)
                                  { return "city = { location = " + id(i) + " }\n"; }))),
            {},
            {}};
}

// Countries M1 to Mn all merge into GBR, whose template carries the n extra entries d1 to dn.
// Walking or copying the mother for each merge would cost n * n.
HostileInput MergesIntoLargeMother(std::int32_t n)
{
    return {
        Save(Header, England("") + Each(n,
                                        [](std::int32_t i) {
                                            return "country = { tag = M" + N(i) +
                                                   " ownedprovinces = { 1 } }\n";
                                        })),
        {{"Countries.txt",
          Countries("ENG = GBR\n", Each(n, [](std::int32_t i) { return "M" + N(i) + " = GBR\n"; }),
                    Template("GBR", "british",
                             Each(n, [](std::int32_t i) { return "d" + N(i) + " = 1 "; })))}},
        {}};
}

// Every city lies in province n, the last of the national list and the last row of Provinces.txt,
// so a search from the front runs through all n entries for each city.
HostileInput ManufactoryCities(std::int32_t n)
{
    return {
        Save(Header,
             England("nationalprovinces = { " + Each(n, [](std::int32_t i) { return N(i) + " "; }) +
                     "}\n" +
                     Repeat("city = { manufactory = goods location = " + N(n) + " }\n", n))),
        {{"Provinces.txt", Each(n, [](std::int32_t i) { return N(i) + " \"P\" " + N(i) + "\n"; })}},
        {}};
}

// Each country Ci becomes a tag Mi with a template of its own, while Header.txt has n entries.
// Handling the whole header once per new country would cost n * n.
HostileInput NewMothersLargeHeader(std::int32_t n)
{
    return {
        Save(Header, England("") + Each(n, [](std::int32_t i)
                                        { return "country = { tag = C" + N(i) + " }\n"; })),
        {{"Header.txt",
          "header = { " + Each(n, [](std::int32_t i) { return "h" + N(i) + " = 1 "; }) + "}\n"},
         {"Countries.txt",
          Countries("ENG = GBR\n",
                    Each(n, [](std::int32_t i) { return "C" + N(i) + " = M" + N(i) + "\n"; }),
                    Template("GBR", "british") +
                        Each(n, [](std::int32_t i) { return Template("M" + N(i), "british"); }))}},
        {}};
}

// Builds its own header instead of the shared one: n tags in the selectable list, an entry for
// each, and a conversion row for each. The save has no countries, which leaves the header as the
// only large part.
HostileInput ManySelectableTags(std::int32_t n)
{
    return {Save("selectable = { " + Each(n, [](std::int32_t i) { return "T" + N(i) + " "; }) +
                     "}\n" +
                     Each(n, [](std::int32_t i) { return "T" + N(i) + " = { ai = yes }\n"; }),
                 ""),
            {{"Countries.txt",
              Countries(Each(n, [](std::int32_t i) { return "T" + N(i) + " = S" + N(i) + "\n"; }),
                        "", Template("GBR", "british"))}},
            {}};
}

// The save has no country, because the size is in Countries.txt: n conversion rows and a template
// for each resulting tag.
HostileInput CheckManyTags(std::int32_t n)
{
    return {
        Save(Header, ""),
        {{"Countries.txt",
          Countries(Each(n, [](std::int32_t i) { return "T" + N(i) + " = S" + N(i) + "\n"; }), "",
                    Each(n, [](std::int32_t i) { return Template("S" + N(i), "british"); }))}},
        "--check-data"};
}

// England cannot be used, since it puts the tag first. Here 2 * n entries come before it, 5000 at
// the first size.
HostileInput ReportedSkips(std::int32_t n)
{
    // The country's tag comes after everything the report names it for.
    return {Save(Header, "country =\n{\n" + Repeat("landunit = { inf = 1000 }\n", n) +
                             Each(n, [](std::int32_t i)
                                  { return "relation = { tag = X" + N(i) + " value = 1 }\n"; }) +
                             "tag = ENG\n}\n"),
            {},
            "--report"};
}

// Binary mode keeps the line ends as they were built on every platform.
bool WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}
} // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The
// position in this list is the family number on the command line, so inserting a row renumbers
// those after it.
const std::vector<HostileFamily>& HostileFamilies()
{
    static const std::vector<HostileFamily> families = {
        {"nested cities", "depth", 5000, NestedCities},
        {"nested relations", "depth", 5000, NestedRelations},
        {"long religion in every POP", "KB", 4, LongReligion},
        {"long culture in every division", "KB", 4, LongCulture},
        {"wide province, listed n times", "n", 1000, WideOwnedList},
        {"wide province, n cities", "n", 1000, WideCities},
        {"deep Globaldata", "depth", 2500, DeepGlobaldata},
        {"culture groups per city", "n", 2500, ManyCultureGroups},
        {"colliding province numbers", "n", 2500, CollidingProvinces},
        {"merges into a large mother", "n", 2500, MergesIntoLargeMother},
        {"manufactory cities", "n", 2500, ManufactoryCities},
        {"new mothers, large header", "n", 2500, NewMothersLargeHeader},
        {"selectable tags", "n", 2500, ManySelectableTags},
        {"--check-data tag rows", "n", 2500, CheckManyTags},
        {"--report skips", "n", 2500, ReportedSkips},
    };
    return families;
}

// The target may already hold an earlier input: existing folders are accepted and files of the
// same name are overwritten, but other files in Data stay.
bool WriteHostileInput(const HostileInput& input, const std::string& bundledData,
                       const std::string& folder)
{
    const fs::path data = fs::path(folder) / "Data";
    std::error_code error;
    fs::create_directories(data, error);
    if (error)
        return false;
    // If the folder cannot be opened, the iterator equals the end and the loop does not run; the
    // check after the loop then reports the error.
    for (const auto& entry : fs::directory_iterator(bundledData, error))
    {
        const std::string name = entry.path().filename().string();
        // A file that the family replaces is not copied, as its own text is written below.
        if (input.data.count(name) == 0)
            fs::copy_file(entry.path(), data / name, fs::copy_options::overwrite_existing, error);
        if (error)
            return false;
    }
    if (error)
        return false;
    for (const auto& [name, text] : input.data)
    {
        if (!WriteText(data / name, text))
            return false;
    }
    return WriteText(fs::path(folder) / "save.rvg", input.save);
}
