#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// A synthetic Orvane save and the setup files that go with it, at a scale
// factor: scale 1 is the size of a late-game save (about 1,600 Orvane
// provinces, 250 countries, 2,000 cities, 1,500 armies and navies, 100
// relations a country); scale N has N times the countries, provinces, cities
// and relations. The same scale and seed always give the same bytes.
struct GeneratedWorld
{
    std::string save;
    // File name (Provinces.txt, Countries.txt, ...) to its text.
    std::map<std::string, std::string> data;
};

// A range of figures a draw takes one of, both ends included.
struct DrawRange
{
    std::int32_t low;
    std::int32_t high;
};

// What a country of the world holds, and the ranges its figures are drawn
// from. The defaults are the late-game save above.
struct WorldShape
{
    std::int32_t citiesPerCountry = 8;
    std::int32_t landUnitsPerCountry = 4;
    std::int32_t navalUnitsPerCountry = 2;
    std::int32_t relationsPerCountry = 100;
    // The levels of land, naval, trade and infrastructure technology.
    std::array<DrawRange, 4> techLevels = {{{30, 60}, {30, 60}, {2, 12}, {2, 10}}};
    DrawRange cityPopulation = {500, 40000};
    DrawRange infantry = {0, 30000};
    DrawRange cavalry = {0, 8000};
    DrawRange artillery = {0, 90};
    DrawRange warships = {0, 12};
};

// A world whose Selmark save is several times its Orvane save (about 3 times
// without POPs, 7 to 8 times with them): higher technology, more relations,
// many and large armies and fleets, and populous cities that make many POPs.
// Scale 3 (20 MB of save) numbers some 450,000 objects; from scale 4 on, a
// run passes its bound of 500,000 and fails.
WorldShape OutputHeavyShape();

// The shape of a name the generator takes ("default", "output-heavy"), or
// false for another name.
bool FindWorldShape(std::string_view name, WorldShape& shape);

GeneratedWorld BuildWorld(std::int32_t scale, std::uint64_t seed,
                          const WorldShape& shape = WorldShape());

// Writes DIR/save.rvg and the seven files of DIR/Data; false when a file
// could not be written.
bool WriteWorld(const GeneratedWorld& world, const std::string& folder);
