#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

// What Windows shows of the programs, read from the built files as Explorer
// reads it.

namespace
{
// A string of the program's version resource, or nothing when it has none.
std::string VersionString(const std::string& program, const std::string& name)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(program.c_str(), &ignored);
    if (size == 0)
        return "";
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(program.c_str(), 0, size, info.data()))
        return "";
    void* value = nullptr;
    UINT length = 0;
    const std::string path = "\\StringFileInfo\\040904b0\\" + name;
    if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0)
        return "";
    return std::string(static_cast<const char*>(value), length - 1);
}

// Whether the program holds an icon for Explorer to show.
bool HasIcon(const std::string& program)
{
    const HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return false;
    const bool found = FindResourceA(module, "ARDENMERE", RT_GROUP_ICON) != nullptr;
    FreeLibrary(module);
    return found;
}
// The program's manifest, as the loader reads it; empty when it has none.
std::string Manifest(const std::string& program)
{
    const HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return "";
    std::string text;
    if (const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)))
        if (const HGLOBAL loaded = LoadResource(module, found))
            text.assign(static_cast<const char*>(LockResource(loaded)),
                        SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}
} // namespace

// 64-bit, paths past 260 characters, and the dialog sharp at every display's
// own scale with the current look of the common controls.
TEST(WindowsResources, BothProgramsCarryTheirManifest)
{
    struct Case
    {
        std::string program;
        bool window;
    };
    const Case cases[] = {
        {ARDENMERE_CLI, false},
#ifdef ARDENMERE_DIALOG
        {ARDENMERE_DIALOG, true},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.program);
        const std::string manifest = Manifest(c.program);
        ASSERT_FALSE(manifest.empty());
        const auto holds = [&](const char* text)
        { return manifest.find(text) != std::string::npos; };
        EXPECT_TRUE(holds("processorArchitecture=\"amd64\""));
        EXPECT_FALSE(holds("processorArchitecture=\"x86\""));
        EXPECT_TRUE(holds(">true</longPathAware>"));
        EXPECT_TRUE(holds("level=\"asInvoker\""));
        EXPECT_EQ(holds(">PerMonitorV2, PerMonitor</dpiAwareness>"), c.window);
        EXPECT_EQ(holds("Microsoft.Windows.Common-Controls"), c.window);
    }
}

TEST(WindowsResources, BothProgramsCarryTheirVersion)
{
    struct Case
    {
        std::string program;
        const char* description;
        const char* fileName;
    };
    const Case cases[] = {
        {ARDENMERE_CLI, "Ardenmere 1.01 command line", "ardenmere-cli.exe"},
#ifdef ARDENMERE_DIALOG
        {ARDENMERE_DIALOG, "Ardenmere 1.01", "ardenmere.exe"},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(VersionString(c.program, "FileDescription"), c.description);
        EXPECT_EQ(VersionString(c.program, "ProductName"), "Ardenmere");
        EXPECT_EQ(VersionString(c.program, "ProductVersion"), "1.01");
        EXPECT_EQ(VersionString(c.program, "OriginalFilename"), c.fileName);
    }
}

#ifdef ARDENMERE_DIALOG
TEST(WindowsResources, TheDesktopProgramCarriesItsIcon)
{
    EXPECT_TRUE(HasIcon(ARDENMERE_DIALOG));
    EXPECT_FALSE(HasIcon(ARDENMERE_CLI));
}
#endif
