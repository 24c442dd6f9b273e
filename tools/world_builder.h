#pragma once

#include <cstdint>
#include <map>
#include <string>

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

GeneratedWorld BuildWorld(std::int32_t scale, std::uint64_t seed);

// Writes DIR/save.rvg and the seven files of DIR/Data; false when a file
// could not be written.
bool WriteWorld(const GeneratedWorld& world, const std::string& folder);
