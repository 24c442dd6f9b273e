#pragma once

#include "script/script_node.h"
#include "script/status_list.h"

#include <filesystem>
#include <string>
#include <vector>

// A status list that records its lines, for comparing with the expected list.
class CRecordedStatus : public CStatusList
{
public:
    void AddLine(const std::string& line) override { m_lines.push_back(line); }
    std::vector<std::string> m_lines;
};

// A fresh folder below the system's temporary folder, removed with everything in it
// when the object goes away.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Writes the bytes exactly as given to a file of the folder; returns its path.
    // Names and paths are UTF-8, as the programs take them.
    std::string WriteFile(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

// The whole content of a file, read in binary; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The text with each '/' as the platform's own separator, the form in which the
// programs show the paths of the setup files.
std::string NativeSeparators(std::string text);

// An expected report, whose "Data folder" line holds DATA_FOLDER, with the
// folder in its place.
std::string WithDataFolder(std::string report, const std::string& folder);

// Where two texts first differ, line by line, for a readable failure message.
std::string FirstDifference(const std::string& expected, const std::string& actual);

// A node's numbers and its words or quoted strings as plain lists, for
// comparing with expected ones.
inline std::vector<double> NumberList(const CScriptNode& node)
{
    return {node.Numbers().begin(), node.Numbers().end()};
}
inline std::vector<std::string> TextList(const CScriptNode& node)
{
    std::vector<std::string> texts;
    for (const CNodeText& text : node.Strings())
        texts.push_back(text.Text());
    return texts;
}
