// The real dialog on the real toolkit (run under a virtual display), with the real
// Data folder. Only the two file choosers and the message boxes are answered by
// the test, on the main thread where the dialog asks for them.

#include "app/converter_dlg.h"
#include "app/report_dlg.h"
#include "process.h"
#include "script/file_path.h"
#include "test_support.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dnd.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
using namespace std::chrono_literals;

const std::string SourceDir = ARDENMERE_SOURCE_DIR;

// Runs the toolkit's events until `done` holds; false if it still does not hold
// after a generous time.
bool PumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    wxEventLoopBase* const loop = wxEventLoopBase::GetActive();
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        while (loop->Pending())
            loop->Dispatch();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<std::string> Lines(const wxListBox& list)
{
    std::vector<std::string> lines;
    for (unsigned i = 0; i < list.GetCount(); ++i)
        lines.emplace_back(list.GetString(i).utf8_str());
    return lines;
}

// The first `count` lines of a file of expected status lines.
std::vector<std::string> ExpectedLines(const std::string& name, std::size_t count)
{
    std::vector<std::string> lines;
    std::string text = NativeSeparators(ReadWholeFile(SourceDir + "/tests/app/expected/" + name));
    std::size_t start = 0;
    while (lines.size() < count && start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text on the clipboard, with line ends as '\n'.
std::string ClipboardText()
{
    wxTextDataObject data;
    if (wxTheClipboard->Open())
    {
        wxTheClipboard->GetData(data);
        wxTheClipboard->Close();
    }
    std::string text(data.GetText().utf8_str());
    std::erase(text, '\r');
    return text;
}

// One file chooser as the dialog set it up.
struct CChooser
{
    std::string title;
    std::string folder;
    std::string name;
    std::string filter;
};

// What the dialog looked like while the worker waited on one of its questions.
struct CSnapshot
{
    bool mainThread = false;
    bool convertEnabled = false;
    bool quitEnabled = false;
    bool jobRunning = false;
    // After a close request and an Escape, asked for while the job waited.
    bool closeAccepted = true;
    bool openAfterEscape = true;
};

// The dialog with the user's part played by the test.
class CTestDialog : public CConverterDlg
{
public:
    explicit CTestDialog(std::optional<std::string> dataFolder = std::nullopt)
        : CConverterDlg(nullptr, std::move(dataFolder))
    {
    }

    // Answers for the two choosers; nothing means "Cancel". The save chooser
    // takes one answer each time it opens.
    std::optional<std::string> m_openAnswer;
    std::vector<std::string> m_saveAnswers;
    // Answers for the report's chooser, one a question; "Cancel" when none is left.
    std::vector<std::string> m_reportAnswers;
    // Answers for the folder chooser of "Data...", likewise.
    std::vector<std::string> m_folderAnswers;
    // Every chooser shown, in order.
    std::vector<CChooser> m_choosers;
    // Asked for a close while the worker waits on the open chooser.
    bool m_closeDuringJob = false;
    // A save dropped while the worker waits on the save chooser, and whether
    // the drop was taken.
    std::optional<std::string> m_dropDuringJob;
    bool m_dropTaken = false;
    // Makes starting the worker fail as when the system has no thread left.
    bool m_failStart = false;
    // The toolkit's own message boxes, for the user to close.
    bool m_realBoxes = false;

    std::vector<std::string> m_messages;
    // The texts of the boxes with the warning icon.
    std::vector<std::string> m_warnings;
    // The settings of each chooser, and the name it proposed.
    std::vector<FileChoice> m_choices;
    std::vector<std::string> m_initialNames;
    std::vector<CSnapshot> m_snapshots;

    wxListBox& List() { return *static_cast<wxListBox*>(FindWindow(IdStatusList)); }
    wxCheckBox& PopBox() { return *static_cast<wxCheckBox*>(FindWindow(IdIncludePop)); }
    wxWindow& Button(int id) { return *FindWindow(id); }
    // The folder in use as the Data control shows it.
    std::string DataShown()
    {
        return std::string(
            static_cast<wxControl*>(FindWindow(IdDataFolder))->GetLabelText().utf8_str());
    }

    void ShowLine(const std::string& line) { AddLine(line); }

    // Files dropped on the window, as the toolkit hands them over.
    bool Drop(const std::vector<std::string>& files)
    {
        wxArrayString names;
        for (const std::string& file : files)
            names.push_back(wxString::FromUTF8(file));
        return static_cast<wxFileDropTarget*>(GetDropTarget())->OnDropFiles(0, 0, names);
    }

    // Whether the dialog has been told to end. Windows ends the modal loop only
    // after the handler that asked for it, so it is still modal until then.
    bool Ended() const { return m_ended; }
    void EndModal(int code) override
    {
        m_ended = true;
        CConverterDlg::EndModal(code);
    }

    void Click(int id)
    {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(&Button(id));
        Button(id).ProcessWindowEvent(click);
    }

    // Whether the wait cursor was up when the job reported that it was saving.
    bool m_waitCursorWhileSaving = false;

protected:
    void ShowMessageBox(const std::string& text) override
    {
        m_messages.push_back(text);
        if (m_realBoxes)
            CConverterDlg::ShowMessageBox(text);
    }
    void ShowWarningBox(const std::string& text) override { m_warnings.push_back(text); }

    void AddLine(const std::string& line) override
    {
        if (line == "Saving file...")
            m_waitCursorWhileSaving = wxIsBusy();
        CConverterDlg::AddLine(line);
    }

    std::optional<std::string> ChooseOpenFile(const FileChoice& choice) override
    {
        Record(choice);
        if (m_closeDuringJob)
        {
            m_snapshots.back().closeAccepted = Close();
            wxKeyEvent escape(wxEVT_CHAR_HOOK);
            escape.m_keyCode = WXK_ESCAPE;
            escape.SetEventObject(this);
            ProcessWindowEvent(escape);
            m_snapshots.back().openAfterEscape = IsModal() && !Ended();
        }
        return CConverterDlg::ChooseOpenFile(choice);
    }
    std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override
    {
        Record(choice);
        if (m_dropDuringJob)
            m_dropTaken = Drop({*m_dropDuringJob});
        return CConverterDlg::ChooseSaveFile(choice);
    }
    // The dialog's own choosers, but for the toolkit's window and the user in it.
    std::optional<wxString> ShowChooser(const wxString& title, const wxString& folder,
                                        const wxString& name, const wxString& filter,
                                        long style) override
    {
        m_choosers.push_back({std::string(title.utf8_str()), std::string(folder.utf8_str()),
                              std::string(name.utf8_str()), std::string(filter.utf8_str())});
        std::optional<std::string> answer;
        if (title == ReportChooserTitle)
        {
            if (!m_reportAnswers.empty())
            {
                answer = m_reportAnswers.front();
                m_reportAnswers.erase(m_reportAnswers.begin());
            }
        }
        else if (style & wxFD_OPEN)
            answer = m_openAnswer;
        else if (!m_saveAnswers.empty())
        {
            answer = m_saveAnswers.front();
            m_saveAnswers.erase(m_saveAnswers.begin());
        }
        if (!answer)
            return std::nullopt;
        return wxString::FromUTF8(*answer);
    }
    std::optional<wxString> ShowFolderChooser(const wxString& title,
                                              const wxString& folder) override
    {
        m_choosers.push_back(
            {std::string(title.utf8_str()), std::string(folder.utf8_str()), "", ""});
        if (m_folderAnswers.empty())
            return std::nullopt;
        const std::string answer = m_folderAnswers.front();
        m_folderAnswers.erase(m_folderAnswers.begin());
        return wxString::FromUTF8(answer);
    }
    void StartWorker(std::function<void()> job) override
    {
        if (m_failStart)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        CConverterDlg::StartWorker(std::move(job));
    }

private:
    bool m_ended = false;

    void Record(const FileChoice& choice)
    {
        m_choices.push_back(choice);
        m_initialNames.emplace_back(choice.initialName);
        m_snapshots.push_back({wxIsMainThread(), Button(IdConvert).IsEnabled(),
                               Button(IdQuit).IsEnabled(), IsJobRunning()});
    }
};

// The end of a modal run that the test itself asked for.
constexpr int EndedByTest = wxID_HIGHEST + 1;

class DialogTest : public ::testing::Test
{
protected:
    // Every test keeps its settings in a file of its own.
    void SetUp() override
    {
        std::filesystem::current_path(SourceDir);
        OpenSettings();
    }
    void TearDown() override { delete wxConfigBase::Set(nullptr); }

    // Reads the settings file anew, as the next run of the program does; the
    // settings open so far are written first.
    void OpenSettings() const
    {
        delete wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString,
                                                  wxString::FromUTF8(TempPath("settings.ini")),
                                                  wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    }

    // Shows the dialog modally, as the program does, and plays `script` inside its
    // event loop once it is open. Returns how the dialog ended.
    static int Run(CTestDialog& dialog, const std::function<void()>& script)
    {
        dialog.CallAfter(
            [&]
            {
                script();
                if (dialog.IsModal() && !dialog.Ended())
                    dialog.EndModal(EndedByTest);
            });
        return dialog.ShowModal();
    }

    // Clicks "Convert" and waits until the job has ended.
    static void Convert(CTestDialog& dialog)
    {
        dialog.Click(IdConvert);
        EXPECT_TRUE(PumpUntil([&] { return !dialog.IsJobRunning(); }));
    }

    std::string TempPath(const std::string& name) const { return (m_dir.Path() / name).string(); }

    CTempDir m_dir;
};

// A converted save as expected: its first line names the file it was written to.
void ExpectSave(const std::string& path, const std::string& expectedName)
{
    std::string expected = ReadWholeFile(SourceDir + "/tests/app/expected/" + expectedName);
    expected.replace(0, expected.find('\n'), "#" + path);
    const std::string actual = ReadWholeFile(path);
    EXPECT_TRUE(actual == expected) << FirstDifference(expected, actual);
}

TEST_F(DialogTest, StartUpLoadsTheSetupDataIntoTheListAndChecksPop)
{
    CTestDialog dialog;
    Run(dialog,
        [&]
        {
            EXPECT_EQ(std::string(dialog.GetTitle().utf8_str()), "Ardenmere  -  File converter");
            EXPECT_EQ(Lines(dialog.List()), ExpectedLines("sample.stdout", 29));
            EXPECT_EQ(Lines(dialog.List()).back(), "Global data loaded!");
            EXPECT_TRUE(dialog.PopBox().GetValue());
            EXPECT_TRUE(dialog.Button(IdConvert).IsEnabled());
            EXPECT_TRUE(dialog.Button(IdQuit).IsEnabled());
            EXPECT_TRUE(dialog.GetIcon().IsOk());
        });
    EXPECT_TRUE(dialog.m_messages.empty());
}

TEST_F(DialogTest, ConversionRunsOnTheWorkerAndWritesTheSave)
{
    const std::string save = SourceDir + "/examples/sample.rvg";
    const std::string target = TempPath("converted.rvg");
    CTestDialog dialog;
    dialog.m_openAnswer = save;
    dialog.m_saveAnswers = {target};

    Run(dialog,
        [&]
        {
            Convert(dialog);
            EXPECT_TRUE(dialog.Button(IdConvert).IsEnabled());
            EXPECT_TRUE(dialog.Button(IdQuit).IsEnabled());
            EXPECT_TRUE(dialog.Button(IdConvert).HasFocus());
            EXPECT_FALSE(wxIsBusy());
        });

    const std::vector<std::string> expected = {
        // The chooser gives the path in the platform's form.
        "Loading " + std::string(wxFileName(wxString::FromUTF8(save)).GetFullPath().utf8_str()) +
            "...",
        "There were 0 errors during loading.",
        "A total of " + std::to_string(std::filesystem::file_size(save)) + " bytes were read.",
        "",
        "Converting file...",
        "File converted!",
        "",
        "Saving file...",
        "File saved successfully!",
        "Saved to " + target,
        "Left out: 1 country, 1 unmapped province, 7 relations, 2 units",
        "Data folder: Bundled setup data",
        "Report... lists them",
    };
    EXPECT_EQ(Lines(dialog.List()), expected);
    ExpectSave(target, "sample_pop.rvg");
    EXPECT_TRUE(dialog.m_messages.empty());

    // Both questions were asked on the main thread, with the job's own choosers,
    // while the buttons were disabled; the wait cursor was up while the job worked.
    ASSERT_EQ(dialog.m_choices.size(), 2u);
    EXPECT_EQ(std::string(dialog.m_choices[0].filter), OpenSaveChoice.filter);
    EXPECT_EQ(std::string(dialog.m_choices[1].filter), WriteSaveChoice.filter);
    EXPECT_TRUE(dialog.m_choices[1].promptOverwrite);
    // A real name, beside the save, that is not the save.
    EXPECT_EQ(dialog.m_initialNames[1], "sample-selmark.rvg");
    for (const CSnapshot& snapshot : dialog.m_snapshots)
    {
        EXPECT_TRUE(snapshot.mainThread);
        EXPECT_FALSE(snapshot.convertEnabled);
        EXPECT_FALSE(snapshot.quitEnabled);
        EXPECT_TRUE(snapshot.jobRunning);
    }
    EXPECT_TRUE(dialog.m_waitCursorWhileSaving);
}

// Choosing the Orvane save itself, or keeping a pattern as the name, is
// explained in a message box and the save chooser asks again; the save is
// converted once and written where the user finally chose.
TEST_F(DialogTest, ARefusedTargetIsExplainedAndTheSaveChooserAsksAgain)
{
    const std::string save =
        m_dir.WriteFile("game.rvg", ReadWholeFile(SourceDir + "/examples/sample.rvg"));
    const std::string pattern = TempPath("*.rvg");
    const std::string target = TempPath("converted.rvg");
    CTestDialog dialog;
    dialog.m_openAnswer = save;
    dialog.m_saveAnswers = {save, pattern, target};

    Run(dialog, [&] { Convert(dialog); });

    const std::string again = ". Choose another file for the Selmark save.";
    EXPECT_EQ(dialog.m_messages,
              (std::vector<std::string>{
                  save + " is the same file as the Orvane save " + save + again,
                  pattern + " is a pattern, not a file name: it holds * or ?" + again}));
    EXPECT_EQ(
        dialog.m_initialNames,
        (std::vector<std::string>{"", "game-selmark.rvg", "game-selmark.rvg", "game-selmark.rvg"}));
    const std::vector<std::string> lines = Lines(dialog.List());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Converting file..."), 1);
    ASSERT_GE(lines.size(), 5u);
    // After it, where it went and what the sample leaves out.
    EXPECT_EQ(lines[lines.size() - 5], "File saved successfully!");
    EXPECT_EQ(lines[lines.size() - 4], "Saved to " + target);
    ExpectSave(target, "sample_pop.rvg");
    EXPECT_EQ(ReadWholeFile(save), ReadWholeFile(SourceDir + "/examples/sample.rvg"));
    EXPECT_FALSE(std::filesystem::exists(pattern));
}

TEST_F(DialogTest, UncheckedPopConvertsWithoutPops)
{
    const std::string target = TempPath("converted.rvg");
    CTestDialog dialog;
    dialog.m_openAnswer = SourceDir + "/examples/sample.rvg";
    dialog.m_saveAnswers = {target};

    Run(dialog,
        [&]
        {
            dialog.PopBox().SetValue(false);
            Convert(dialog);
        });

    ExpectSave(target, "sample_nopop.rvg");
}

TEST_F(DialogTest, CancellingTheOpenChooserLeavesAnEmptyListAndEnabledButtons)
{
    CTestDialog dialog;
    Run(dialog,
        [&]
        {
            Convert(dialog);
            EXPECT_TRUE(Lines(dialog.List()).empty());
            EXPECT_TRUE(dialog.Button(IdConvert).IsEnabled());
            EXPECT_TRUE(dialog.Button(IdQuit).IsEnabled());
        });
    EXPECT_EQ(dialog.m_choices.size(), 1u);
    EXPECT_TRUE(dialog.m_messages.empty());
}

TEST_F(DialogTest, CloseAndEscapeDuringAJobAreRefused)
{
    CTestDialog dialog;
    dialog.m_closeDuringJob = true;
    bool shownAfterJob = false;

    const int ended = Run(dialog,
                          [&]
                          {
                              Convert(dialog);
                              shownAfterJob = dialog.IsShown();
                              // Once the job has ended, the same request closes the dialog.
                              dialog.Close();
                          });

    ASSERT_EQ(dialog.m_snapshots.size(), 1u);
    EXPECT_FALSE(dialog.m_snapshots[0].closeAccepted);
    EXPECT_TRUE(dialog.m_snapshots[0].openAfterEscape);
    EXPECT_TRUE(shownAfterJob);
    EXPECT_EQ(ended, wxID_CANCEL);
}

TEST_F(DialogTest, AFailedLoadIsReportedAndTheButtonsComeBack)
{
    CTestDialog dialog;
    dialog.m_openAnswer = TempPath("missing.rvg");

    Run(dialog,
        [&]
        {
            Convert(dialog);
            EXPECT_TRUE(dialog.Button(IdConvert).IsEnabled());
            EXPECT_FALSE(wxIsBusy());
        });

    // The box says which file, why and what to do; the list ends with its first line.
    const std::string missing = TempPath("missing.rvg");
    const std::string failed = "Could not open " + missing + " for input";
    const std::string reason =
        "Reason: " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    EXPECT_EQ(dialog.m_messages,
              std::vector<std::string>{"Could not load the Orvane save game file!\n" + failed +
                                       "\n" + reason +
                                       "\nCheck that the file is there and may be read, then "
                                       "convert it again."});
    const std::vector<std::string> lines = Lines(dialog.List());
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 3, lines.end()),
        (std::vector<std::string>{failed, reason, "Could not load the Orvane save game file!"}));
}

// The readers' and the conversion's error lines stand among the status lines,
// and the message of a failed job stays as the list's last line.
TEST_F(DialogTest, TheListShowsErrorLinesAndTheFailure)
{
    CTestDialog dialog;
    const std::string save = m_dir.WriteFile("broken.rvg", "name = \"x\"\n\n}\x1b\n");
    dialog.m_openAnswer = save;

    Run(dialog, [&] { Convert(dialog); });

    const std::vector<std::string> expected = {
        "Loading " + save + "...",
        "Line 3: Unexpected character '}'",
        "Line 3: Unexpected character '\\x1b'",
        "There were 2 errors during loading.",
        "A total of 15 bytes were read.",
        "",
        "Converting file...",
        "Conversion: the save has no \"globaldata\"",
        "Conversion: the save has no \"header\"",
        "Could not convert!",
    };
    EXPECT_EQ(Lines(dialog.List()), expected);
    EXPECT_EQ(dialog.m_messages,
              std::vector<std::string>{"Could not convert!\nThe conversion of " + save +
                                       " counted 2 errors:\n" + expected[7] + "\n" + expected[8] +
                                       "\nNothing was written. Mend what these lines name, in "
                                       "the save or in the setup files, then convert again."});
}

// A save that cannot be written is told in a box, and the save chooser asks
// again for the same conversion.
TEST_F(DialogTest, AFailedSaveSaysWhyAndAsksForAnotherPlace)
{
    // A folder named as a save, so that the chooser adds no extension to it.
    const std::string taken = TempPath("taken.rvg");
    std::filesystem::create_directory(taken);
    const std::string target = TempPath("converted.rvg");
    CTestDialog dialog;
    dialog.m_openAnswer = SourceDir + "/examples/sample.rvg";
    dialog.m_saveAnswers = {taken, target};

    Run(dialog, [&] { Convert(dialog); });

    const std::string failed = "Could not open " + taken + " for output";
    const std::string reason =
        "Reason: " + std::make_error_code(std::errc::is_a_directory).message();
    EXPECT_EQ(dialog.m_messages,
              std::vector<std::string>{failed + "\n" + reason +
                                       "\nNothing was written, and a file already there is "
                                       "unchanged. Choose another file or folder for the Selmark "
                                       "save, or make room on its disk."});
    ASSERT_EQ(dialog.m_choices.size(), 3u);
    EXPECT_EQ(std::string(dialog.m_choices[2].filter), WriteSaveChoice.filter);
    // First beside the save; then where it failed, with the name typed.
    ASSERT_EQ(dialog.m_choosers.size(), 3u);
    EXPECT_EQ(dialog.m_choosers[1].folder,
              std::string(wxFileName(SourceDir + "/examples", "").GetPath().utf8_str()));
    EXPECT_EQ(dialog.m_choosers[1].name, "sample-selmark.rvg");
    EXPECT_EQ(dialog.m_choosers[2].folder,
              std::string(wxFileName(m_dir.Path().string(), "").GetPath().utf8_str()));
    EXPECT_EQ(dialog.m_choosers[2].name, "taken.rvg");
    // The status lines are the message, so the list shows them once.
    std::vector<std::string> lines = Lines(dialog.List());
    ASSERT_GE(lines.size(), 9u);
    lines.erase(lines.begin(), lines.end() - 9);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Saving file...", failed, reason, "Saving file...",
                         "File saved successfully!", "Saved to " + target,
                         "Left out: 1 country, 1 unmapped province, 7 relations, 2 units",
                         "Data folder: Bundled setup data", "Report... lists them"}));
    ExpectSave(target, "sample_pop.rvg");
}

TEST_F(DialogTest, AWorkerThatCannotStartGivesTheButtonsBack)
{
    CTestDialog dialog;
    dialog.m_failStart = true;

    Run(dialog,
        [&]
        {
            dialog.Click(IdConvert);
            EXPECT_FALSE(dialog.IsJobRunning());
            EXPECT_TRUE(dialog.Button(IdConvert).IsEnabled());
            EXPECT_TRUE(dialog.Button(IdQuit).IsEnabled());
        });

    ASSERT_EQ(dialog.m_messages.size(), 1u);
    EXPECT_EQ(dialog.m_messages[0].rfind("The conversion could not be started: ", 0), 0u);
}

TEST_F(DialogTest, MissingSetupDataEndsTheDialog)
{
    CTestDialog dialog(TempPath("NoData"));

    EXPECT_EQ(dialog.ShowModal(), wxID_ABORT);
    const std::string folder = TempPath("NoData");
    EXPECT_EQ(dialog.m_messages,
              std::vector<std::string>{
                  "Failed to load local setup data files! Program is exiting...\nCould not open " +
                  folder + PathSeparator + "Provinces.txt for input\nReason: " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message() +
                  "\nThe setup files were looked for in:\n  " + folder +
                  ": there is no such folder\nName their folder with --data DIR."});
}

TEST_F(DialogTest, QuitAndEscapeEndTheDialog)
{
    CTestDialog quit;
    EXPECT_EQ(Run(quit, [&] { quit.Click(IdQuit); }), wxID_OK);

    CTestDialog escape;
    const int ended = Run(escape,
                          [&]
                          {
                              wxKeyEvent key(wxEVT_CHAR_HOOK);
                              key.m_keyCode = WXK_ESCAPE;
                              key.SetEventObject(&escape);
                              escape.ProcessWindowEvent(key);
                          });
    EXPECT_EQ(ended, wxID_OK);
}

TEST_F(DialogTest, StatusLinesThatAreNotUtf8AreShownAsLatin1)
{
    CTestDialog dialog;
    Run(dialog,
        [&]
        {
            dialog.ShowLine("Loading \xD6sterreich.rvg...");
            dialog.ShowLine("Loading \xC3\x96sterreich.rvg...");
            const std::vector<std::string> lines = Lines(dialog.List());
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], "Loading \xC3\x96sterreich.rvg...");
            EXPECT_EQ(lines.back(), "Loading \xC3\x96sterreich.rvg...");
        });
}

TEST_F(DialogTest, ResizingGrowsTheListAndKeepsEachControlAtItsEdges)
{
    CTestDialog dialog;
    Run(dialog,
        [&]
        {
            const wxSize before = dialog.GetClientSize();
            EXPECT_EQ(dialog.GetMinSize(), dialog.GetSize());
            // Each control's distances to the four edges of the client area.
            const auto edges = [&](int id)
            {
                const wxRect rect = dialog.FindWindow(id)->GetRect();
                const wxSize client = dialog.GetClientSize();
                return std::vector<int>{rect.x, rect.y, client.x - rect.GetRight(),
                                        client.y - rect.GetBottom()};
            };
            // The edges each control keeps its distance to: left, top, right, bottom.
            struct Kept
            {
                int id;
                std::array<bool, 4> edges;
            };
            const Kept controls[] = {
                {IdStatusList, {true, true, true, true}},
                {IdIncludePop, {true, false, false, true}},
                {IdConvert, {true, false, false, true}},
                {IdReport, {true, false, false, true}},
                {IdQuit, {false, false, true, true}},
                {IdData, {true, true, false, false}},
                {IdBundledData, {true, true, false, false}},
                {IdDataFolder, {true, true, true, false}},
            };
            std::vector<std::vector<int>> at;
            for (const Kept& control : controls)
                at.push_back(edges(control.id));
            // At the smallest size no control covers another.
            for (const Kept& one : controls)
                for (const Kept& other : controls)
                    EXPECT_TRUE(one.id == other.id ||
                                !dialog.FindWindow(one.id)->GetRect().Intersects(
                                    dialog.FindWindow(other.id)->GetRect()))
                        << one.id << " " << other.id;

            dialog.SetSize(dialog.GetSize() + wxSize(200, 120));
            ASSERT_TRUE(
                PumpUntil([&] { return dialog.GetClientSize() == before + wxSize(200, 120); }));
            // The list keeps all four distances and so grows, as the Data
            // folder grows across; the others keep the distances to the edges
            // next to them.
            for (std::size_t i = 0; i < std::size(controls); ++i)
            {
                SCOPED_TRACE(controls[i].id);
                const std::vector<int> now = edges(controls[i].id);
                for (std::size_t edge = 0; edge < 4; ++edge)
                {
                    if (controls[i].edges[edge])
                    {
                        EXPECT_EQ(now[edge], at[i][edge]) << edge;
                    }
                }
            }

            // No smaller than the layout.
            dialog.SetSize(wxSize(50, 50));
            PumpUntil([&] { return dialog.GetClientSize() != before + wxSize(200, 120); });
            EXPECT_EQ(dialog.GetClientSize(), before);
        });
}

TEST_F(DialogTest, LinesCanBeSelectedAndCopiedAsShown)
{
    CTestDialog dialog;
    Run(dialog,
        [&]
        {
            wxListBox& list = dialog.List();
            const std::vector<std::string> lines = Lines(list);
            ASSERT_GE(lines.size(), 3u);
            list.SetSelection(0);
            list.SetSelection(2);

            // The platform's copy shortcut, typed as the user does.
            if (wxTheClipboard->Open())
            {
                wxTheClipboard->Clear();
                wxTheClipboard->Close();
            }
            list.SetFocus();
            wxUIActionSimulator user;
            user.MouseMove(list.GetScreenRect().GetBottomRight() - wxPoint(30, 30));
            PumpUntil([] { return true; });
            user.Char('c', wxMOD_CONTROL);
            const std::string two = lines[0] + "\n" + lines[2] + "\n";
            EXPECT_TRUE(PumpUntil([&] { return ClipboardText() == two; })) << ClipboardText();

            // The context menu, opened with the mouse; its "Copy all" chosen by
            // its mnemonic.
            std::vector<std::string> items;
            dialog.Bind(wxEVT_MENU_OPEN,
                        [&](wxMenuEvent& event)
                        {
                            if (wxMenu* menu = event.GetMenu())
                                for (const wxMenuItem* item : menu->GetMenuItems())
                                    items.emplace_back(item->GetItemLabelText().utf8_str());
                            dialog.CallAfter([&] { user.Char('a'); });
                            event.Skip();
                        });
            user.MouseClick(wxMOUSE_BTN_RIGHT);
            std::string all;
            for (const std::string& line : lines)
                all += line + "\n";
            EXPECT_TRUE(PumpUntil([&] { return ClipboardText() == all; })) << ClipboardText();
            EXPECT_EQ(items, (std::vector<std::string>{"Copy", "Copy all"}));

            // Selecting changed nothing else.
            EXPECT_EQ(Lines(list), lines);
            wxArrayInt selected;
            EXPECT_EQ(list.GetSelections(selected), 2);
            EXPECT_TRUE(dialog.Button(IdConvert).IsEnabled());
        });
}

// The window, the check box and the open chooser's folder are kept between
// runs. The save chooser starts beside the save, never where the last save
// went: two campaigns' autosaves of one name would meet there.
TEST_F(DialogTest, TheSettingsAreKeptBetweenRuns)
{
    namespace fs = std::filesystem;
    const std::string sampleText = ReadWholeFile(SourceDir + "/examples/sample.rvg");
    const auto folderOf = [](const std::string& file)
    { return std::string(wxFileName(wxString::FromUTF8(file)).GetPath().utf8_str()); };
    fs::create_directories(TempPath("saved"));
    fs::create_directories(TempPath("first"));
    fs::create_directories(TempPath("second"));
    const std::string firstSave = m_dir.WriteFile("first/autosave.rvg", sampleText);
    const std::string secondSave = m_dir.WriteFile("second/autosave.rvg", sampleText);
    const wxPoint place(40, 30);
    wxSize size;
#ifdef _WIN32
    const std::string user(wxStandardPaths::Get().GetDocumentsDir().utf8_str());
#else
    const std::string user(wxGetHomeDir().utf8_str());
#endif

    // The first run: the open chooser starts in the user's folder.
    {
        CTestDialog first;
        first.m_openAnswer = firstSave;
        first.m_saveAnswers = {TempPath("saved/converted.rvg")};
        Run(first,
            [&]
            {
                Convert(first);
                first.PopBox().SetValue(false);
                wxCommandEvent toggle(wxEVT_CHECKBOX, IdIncludePop);
                toggle.SetEventObject(&first.PopBox());
                toggle.SetInt(0);
                first.PopBox().ProcessWindowEvent(toggle);
                size = first.GetSize() + wxSize(90, 60);
                first.SetSize(place.x, place.y, size.x, size.y);
                PumpUntil([&] { return first.GetSize() == size; });
                first.Click(IdQuit);
            });
        ASSERT_EQ(first.m_choosers.size(), 2u);
        EXPECT_EQ(first.m_choosers[0].title, "Open the Orvane save to convert");
        EXPECT_EQ(first.m_choosers[0].folder, user);
        EXPECT_EQ(first.m_choosers[0].name, "");
        EXPECT_EQ(first.m_choosers[1].title, "Save the Selmark save as");
        EXPECT_EQ(first.m_choosers[1].folder, folderOf(firstSave));
        EXPECT_EQ(first.m_choosers[1].name, "autosave-selmark.rvg");
    }

    // The next run, with the settings read anew from their file.
    OpenSettings();
    CTestDialog next;
    next.m_openAnswer = secondSave;
    Run(next,
        [&]
        {
            EXPECT_FALSE(next.PopBox().GetValue());
            EXPECT_EQ(next.GetSize(), size);
            // A window manager places the window a moment after it shows.
            EXPECT_TRUE(PumpUntil([&] { return next.GetPosition() == place; }))
                << next.GetPosition().x << "," << next.GetPosition().y;
            Convert(next);
        });
    ASSERT_EQ(next.m_choosers.size(), 2u);
    EXPECT_EQ(next.m_choosers[0].folder, folderOf(firstSave));
    EXPECT_EQ(next.m_choosers[1].folder, folderOf(secondSave));
    EXPECT_EQ(next.m_choosers[1].name, "autosave-selmark.rvg");

    // A folder that is gone is forgotten.
    fs::remove_all(TempPath("second"));
    OpenSettings();
    CTestDialog gone;
    Run(gone, [&] { Convert(gone); });
    ASSERT_EQ(gone.m_choosers.size(), 1u);
    EXPECT_EQ(gone.m_choosers[0].folder, user);
}

// A save dropped on the window or given to the program converts as one chosen in
// the open chooser: only the save chooser asks.
TEST_F(DialogTest, ADroppedOrGivenSaveConvertsAsAChosenOne)
{
    const std::string save = SourceDir + "/examples/sample.rvg";
    const auto expectConverted = [&](CTestDialog& dialog, const std::string& target)
    {
        ASSERT_EQ(dialog.m_choices.size(), 1u);
        EXPECT_EQ(std::string(dialog.m_choices[0].filter), WriteSaveChoice.filter);
        const std::vector<std::string> lines = Lines(dialog.List());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Loading " + save + "...");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Saved to " + target), lines.end());
        ExpectSave(target, "sample_pop.rvg");
    };

    CTestDialog dropped;
    dropped.m_saveAnswers = {TempPath("dropped.rvg")};
    // A second save dropped during the job is refused.
    dropped.m_dropDuringJob = save;
    bool taken = false;
    Run(dropped,
        [&]
        {
            taken = dropped.Drop({save});
            EXPECT_TRUE(PumpUntil(
                [&] { return dropped.m_choices.size() == 1 && !dropped.IsJobRunning(); }));
        });
    EXPECT_TRUE(taken);
    EXPECT_FALSE(dropped.m_dropTaken);
    expectConverted(dropped, TempPath("dropped.rvg"));

    CTestDialog given;
    given.m_saveAnswers = {TempPath("given.rvg")};
    given.ConvertAtStart(save);
    Run(given,
        [&] {
            EXPECT_TRUE(
                PumpUntil([&] { return given.m_choices.size() == 1 && !given.IsJobRunning(); }));
        });
    expectConverted(given, TempPath("given.rvg"));
}

TEST_F(DialogTest, DroppingSeveralFilesConvertsNone)
{
    CTestDialog dialog;
    bool taken = true;
    Run(dialog,
        [&]
        {
            taken = dialog.Drop({"a.rvg", "b.rvg"});
            PumpUntil([&] { return !dialog.m_messages.empty(); });
            EXPECT_FALSE(dialog.IsJobRunning());
        });
    EXPECT_FALSE(taken);
    EXPECT_TRUE(dialog.m_choices.empty());
    EXPECT_EQ(dialog.m_messages,
              std::vector<std::string>{"One save at a time is converted: drop a single file."});
    EXPECT_EQ(Lines(dialog.List()).back(), "Global data loaded!");
}

// A damaged save is saved as before, then a box with the warning icon says so
// with its first error lines, and the list ends with the warning.
TEST_F(DialogTest, ADamagedSaveIsSavedWithAWarningThatStaysAsTheLastLine)
{
    const std::string sample = ReadWholeFile(SourceDir + "/examples/sample.rvg");
    const std::string half = sample.substr(0, sample.size() / 2);
    std::string braces;
    for (int i = 0; i < 14; ++i)
        braces += "}\n";
    const std::string mayLack = "; the Selmark save may lack what the damaged part held.";
    struct Case
    {
        const char* name;
        std::string bytes;
        // The box's first line and how many more lines it has.
        std::string warning;
        std::size_t moreLines;
        // A line the list shows among the loading lines; empty for none.
        std::string listed;
    };
    const Case cases[] = {
        {"cut.rvg", half, "looks cut off: it was read with 1 reading error, the first on line ", 1,
         ""},
        {"zeros.rvg", half + std::string(100, '\0'),
         "looks cut off: it was read with 2 reading errors, the first on line ", 2, ""},
        // Five error lines, then how many more the report lists.
        {"braces.rvg", braces + sample, "was read with 14 reading errors, the first on line 1", 6,
         "11 of 14 error lines are shown; Report... lists them"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string save = m_dir.WriteFile(c.name, c.bytes);
        const std::string target = TempPath("converted.rvg");
        CTestDialog dialog;
        dialog.m_openAnswer = save;
        dialog.m_saveAnswers = {target};
        Run(dialog, [&] { Convert(dialog); });

        EXPECT_TRUE(dialog.m_messages.empty());
        ASSERT_EQ(dialog.m_warnings.size(), 1u);
        const std::string& box = dialog.m_warnings[0];
        const std::string first = "Warning: the Orvane save " + save + " " + c.warning;
        EXPECT_TRUE(box.starts_with(first)) << box;
        EXPECT_EQ(std::ranges::count(box, '\n'), c.moreLines) << box;
        const std::string warning = box.substr(0, box.find('\n'));
        EXPECT_TRUE(warning.ends_with(mayLack)) << warning;
        const std::vector<std::string> lines = Lines(dialog.List());
        EXPECT_EQ(lines.back(), warning);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "File saved successfully!"), lines.end());
        if (!c.listed.empty())
        {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.listed), lines.end());
        }
        EXPECT_TRUE(ReadWholeFile(target).starts_with("#" + target));
    }
}

// The report fixture's expected report is the command line's --report of its save.
TEST_F(DialogTest, TheReportWindowShowsTheReportOfTheRunAndSavesItAside)
{
    const std::string fixture = SourceDir + "/tests/app/report_fixture";
    const std::string save = TempPath("save.rvg");
    const std::string target = TempPath("converted.rvg");
    std::filesystem::copy_file(fixture + "/save.rvg", save);
    CTestDialog dialog(fixture + "/Data");
    dialog.m_openAnswer = save;
    dialog.m_saveAnswers = {target};
    // First the save, then the converted file, then a file of its own.
    dialog.m_reportAnswers = {save, target, TempPath("report.txt")};
    const std::string expected =
        WithDataFolder(ReadWholeFile(SourceDir + "/tests/app/expected/report_pop.txt"),
                       FolderPath(fixture + "/Data"));

    std::string shown;
    bool readOnly = false, fixedWidth = false;
    Run(dialog,
        [&]
        {
            EXPECT_FALSE(dialog.Button(IdReport).IsEnabled());
            Convert(dialog);
            ASSERT_TRUE(dialog.Button(IdReport).IsEnabled());
            dialog.CallAfter(
                [&]
                {
                    CReportDlg* report = nullptr;
                    for (wxWindow* top : wxTopLevelWindows)
                        if (auto* candidate = dynamic_cast<CReportDlg*>(top))
                            report = candidate;
                    ASSERT_NE(report, nullptr);
                    EXPECT_EQ(std::string(report->GetTitle().utf8_str()), "Conversion report");
                    auto* const text = static_cast<wxTextCtrl*>(report->FindWindow(IdReportText));
                    shown = text->GetValue().utf8_str();
                    readOnly = !text->IsEditable();
                    fixedWidth = text->GetFont().IsFixedWidth();
                    wxCommandEvent saveAs(wxEVT_BUTTON, wxID_SAVEAS);
                    report->FindWindow(wxID_SAVEAS)->ProcessWindowEvent(saveAs);
                    wxCommandEvent close(wxEVT_BUTTON, wxID_CLOSE);
                    report->FindWindow(wxID_CLOSE)->ProcessWindowEvent(close);
                });
            dialog.Click(IdReport);

            // A job that converts nothing leaves no report.
            dialog.m_openAnswer.reset();
            Convert(dialog);
            EXPECT_FALSE(dialog.Button(IdReport).IsEnabled());
        });

    EXPECT_TRUE(shown == expected) << FirstDifference(expected, shown);
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(fixedWidth);
    // The save and the converted file were refused, each with a message.
    const std::string refused =
        "The report cannot replace the Orvane save or the converted Selmark save. "
        "Choose another file.";
    EXPECT_EQ(dialog.m_messages, (std::vector<std::string>{refused, refused}));
    EXPECT_EQ(ReadWholeFile(save), ReadWholeFile(fixture + "/save.rvg"));
    EXPECT_TRUE(ReadWholeFile(target).starts_with("#" + target));
    EXPECT_TRUE(ReadWholeFile(TempPath("report.txt")) == expected);
    // Offered beside the converted file, named after it.
    ASSERT_GE(dialog.m_choosers.size(), 3u);
    EXPECT_EQ(dialog.m_choosers[2].title, "Save the conversion report as");
    EXPECT_EQ(dialog.m_choosers[2].name, "converted report.txt");
}

// Types what the user types, into the dialog's window: the pointer rests on
// the list, so that a display without a window manager gives it the keys too.
void Type(CTestDialog& dialog, int key, int modifiers = wxMOD_NONE)
{
    wxUIActionSimulator user;
    user.MouseMove(dialog.List().GetScreenRect().GetTopLeft() + wxPoint(20, 20));
    PumpUntil([] { return true; });
    user.Char(key, modifiers);
}

// Closes the report window once it is open, and says so.
class CReportCloser : public wxTimer
{
public:
    CReportCloser() { Start(20); }
    bool m_shown = false;

    void Notify() override
    {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* report = dynamic_cast<CReportDlg*>(top); report && report->IsModal())
            {
                m_shown = true;
                report->EndModal(wxID_CLOSE);
                Stop();
            }
    }
};

// A window size kept by an earlier run once made the list take the focus, so
// that Enter selected a line instead of converting.
TEST_F(DialogTest, EnterAndEachMnemonicWorkFromTheStartWithARememberedSize)
{
    wxConfigBase::Get()->Write(SettingsKey::WindowWidth, 700);
    wxConfigBase::Get()->Write(SettingsKey::WindowHeight, 500);
    CTestDialog dialog;
    dialog.m_openAnswer = SourceDir + "/examples/sample.rvg";
    dialog.m_saveAnswers = {TempPath("converted.rvg")};
    const int ended = Run(dialog,
                          [&]
                          {
                              EXPECT_EQ(dialog.GetSize(), wxSize(700, 500));
                              EXPECT_EQ(wxWindow::FindFocus(), &dialog.Button(IdConvert));
                              Type(dialog, WXK_RETURN);
                              EXPECT_TRUE(PumpUntil([&] { return dialog.m_choices.size() == 2; }));
                              EXPECT_TRUE(PumpUntil([&] { return !dialog.IsJobRunning(); }));
                              EXPECT_TRUE(std::filesystem::exists(TempPath("converted.rvg")));

                              const CReportCloser closer;
                              Type(dialog, 'r', wxMOD_ALT);
                              EXPECT_TRUE(PumpUntil([&] { return closer.m_shown; }));

                              Type(dialog, 'i', wxMOD_ALT);
                              EXPECT_TRUE(PumpUntil([&] { return !dialog.PopBox().GetValue(); }));

                              dialog.m_openAnswer.reset();
                              Type(dialog, 'c', wxMOD_ALT);
                              EXPECT_TRUE(PumpUntil([&] { return dialog.m_choices.size() == 3; }));
                              EXPECT_TRUE(PumpUntil([&] { return !dialog.IsJobRunning(); }));

                              Type(dialog, 'q', wxMOD_ALT);
                              EXPECT_TRUE(PumpUntil([&] { return dialog.Ended(); }));
                          });
    EXPECT_EQ(ended, wxID_OK);
    EXPECT_TRUE(dialog.m_messages.empty());
}

// "Data..." and "Bundled data" stand first in the window, and so in its Tab order.
TEST_F(DialogTest, TheDataControlAnswersItsMnemonicsAndTabComesNext)
{
    CTestDialog dialog;
    dialog.m_folderAnswers = {SourceDir + "/tests/app/report_fixture/Data"};
    Run(dialog,
        [&]
        {
            Type(dialog, 'd', wxMOD_ALT);
            EXPECT_TRUE(PumpUntil([&] { return dialog.m_folderAnswers.empty(); }));
            EXPECT_EQ(Lines(dialog.List()).back(), "Data check: 4 findings");
            dialog.Button(IdData).SetFocus();
            Type(dialog, WXK_TAB);
            EXPECT_TRUE(
                PumpUntil([&] { return wxWindow::FindFocus() == &dialog.Button(IdBundledData); }));
            Type(dialog, WXK_TAB);
            EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == &dialog.List(); }));
            Type(dialog, 'b', wxMOD_ALT);
            EXPECT_TRUE(PumpUntil([&] { return dialog.DataShown() == BundledDataName; }));
            EXPECT_EQ(Lines(dialog.List()).back(), "Global data loaded!");
        });
    EXPECT_TRUE(dialog.m_messages.empty());
}

// The key between the right Windows key and Ctrl, as each toolkit names it.
#ifdef __WXMSW__
constexpr int MenuKey = WXK_WINDOWS_MENU;
#else
constexpr int MenuKey = WXK_MENU;
#endif

// Shift+F10 and the menu key open the list's menu as the mouse does.
TEST_F(DialogTest, TheKeyboardOpensTheListsMenu)
{
    CTestDialog dialog;
    Run(dialog,
        [&]
        {
            wxListBox& list = dialog.List();
            std::string all;
            for (const std::string& line : Lines(list))
                all += line + "\n";
            int opened = 0;
            const auto chooseCopyAll = [&](wxMenuEvent& event)
            {
                ++opened;
                dialog.CallAfter([] { wxUIActionSimulator().Char('a'); });
                event.Skip();
            };
            list.Bind(wxEVT_MENU_OPEN, chooseCopyAll);
            for (const auto& [key, modifiers] :
                 {std::pair{int{WXK_F10}, int{wxMOD_SHIFT}}, std::pair{int{MenuKey}, 0}})
            {
                SCOPED_TRACE(key);
                if (wxTheClipboard->Open())
                {
                    wxTheClipboard->Clear();
                    wxTheClipboard->Close();
                }
                list.SetFocus();
                Type(dialog, key, modifiers);
                EXPECT_TRUE(PumpUntil([&] { return ClipboardText() == all; })) << ClipboardText();
            }
            EXPECT_EQ(opened, 2);
        });
}

// Under a window manager that follows the window's type, a dialog window can
// be neither maximised nor minimised; the program's window can.
TEST_F(DialogTest, TheWindowMaximisesMinimisesAndRestores)
{
#ifdef __WXGTK__
    if (!wxGetEnv("ARDENMERE_WINDOW_MANAGER", nullptr))
        GTEST_SKIP() << "no window manager (tools/window-manager.sh runs one when installed)";
#endif
    CTestDialog dialog;
    Run(dialog,
        [&]
        {
            // The frame's size is known only once the window manager has framed
            // it; the client area's is the window's own.
            const wxSize least = dialog.GetClientSize();
            const wxSize listBefore = dialog.List().GetSize();
            dialog.Maximize();
            EXPECT_TRUE(PumpUntil(
                [&] { return dialog.IsMaximized() && dialog.GetClientSize().x > least.x; }));
            // The list takes the room.
            EXPECT_TRUE(PumpUntil([&] { return dialog.List().GetSize().x > listBefore.x; }));
            // As the window manager's buttons ask for it.
            dialog.Maximize(false);
            EXPECT_TRUE(PumpUntil(
                [&] { return !dialog.IsMaximized() && dialog.GetClientSize() == least; }));
            dialog.Iconize();
            EXPECT_TRUE(PumpUntil([&] { return dialog.IsIconized(); }));
            dialog.Iconize(false);
            EXPECT_TRUE(
                PumpUntil([&] { return !dialog.IsIconized() && dialog.IsShownOnScreen(); }));
        });
}

// Records what the toolkit logs: an error logged in a GUI program is a box.
class CRecordedLog : public wxLog
{
public:
    std::vector<std::string> m_errors;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            m_errors.emplace_back(message.utf8_str());
    }
};

TEST_F(DialogTest, SettingsThatCannotBeWrittenAreSkippedWithALineOnStandardError)
{
    // A file where the settings' folder would be: not even root writes there.
    const std::string blocker = m_dir.WriteFile("blocker", "");
    delete wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString,
                                              wxString::FromUTF8(blocker + "/settings.ini"),
                                              wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    CRecordedLog log;
    wxLog* const before = wxLog::SetActiveTarget(&log);
    testing::internal::CaptureStderr();
    CTestDialog dialog;
    EXPECT_EQ(Run(dialog, [&] { dialog.Click(IdQuit); }), wxID_OK);
    const std::string err = testing::internal::GetCapturedStderr();
    {
        // As the program does at its end.
        const wxLogNull quiet;
        delete wxConfigBase::Set(nullptr);
    }
    wxLog::SetActiveTarget(before);
    EXPECT_NE(err.find("ardenmere: the settings could not be written"), std::string::npos) << err;
    EXPECT_TRUE(log.m_errors.empty()) << log.m_errors.front();
}

#ifndef _WIN32
// A new user's home has no configuration folder yet.
TEST_F(DialogTest, AFirstQuitWithoutAConfigurationFolderKeepsTheSettings)
{
    const std::string home = TempPath("home");
    std::filesystem::create_directory(home);
    wxString oldHome, oldConfigHome;
    const bool hadHome = wxGetEnv("HOME", &oldHome);
    const bool hadConfigHome = wxGetEnv("XDG_CONFIG_HOME", &oldConfigHome);
    wxSetEnv("HOME", wxString::FromUTF8(home));
    wxUnsetEnv("XDG_CONFIG_HOME");
    delete wxConfigBase::Set(OpenUserSettings().release());
    const std::string file(wxFileConfig::GetLocalFileName(wxTheApp->GetAppName()).utf8_str());
    CRecordedLog log;
    wxLog* const before = wxLog::SetActiveTarget(&log);
    CTestDialog dialog;
    Run(dialog, [&] { dialog.Click(IdQuit); });
    wxLog::SetActiveTarget(before);
    hadHome ? wxSetEnv("HOME", oldHome) : wxUnsetEnv("HOME");
    if (hadConfigHome)
        wxSetEnv("XDG_CONFIG_HOME", oldConfigHome);

    EXPECT_EQ(file, home + "/.config/" + std::string(wxTheApp->GetAppName().utf8_str()) + ".conf");
    EXPECT_NE(ReadWholeFile(file).find("Width="), std::string::npos);
    EXPECT_TRUE(log.m_errors.empty()) << log.m_errors.front();
}

// A save on a slow share, fed through a FIFO a little at a time: after half a
// second the window shows the job's progress and "Cancel", which stops it.
TEST_F(DialogTest, ASlowJobShowsItsProgressAndIsCancelled)
{
    const std::string fifo = TempPath("slow.rvg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The job stops reading when cancelled; the feeder's next write fails.
    std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> stop = false;
    std::thread feeder(
        [&]
        {
            int out = -1;
            while (!stop && out < 0)
            {
                out = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                std::this_thread::sleep_for(5ms);
            }
            if (out < 0)
                return;
            fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
            std::string piece;
            while (piece.size() < 64 * 1024)
                piece += "key = 1\n";
            while (!stop && write(out, piece.data(), piece.size()) > 0)
                std::this_thread::sleep_for(20ms);
            close(out);
        });
    CTestDialog dialog;
    dialog.m_openAnswer = fifo;
    Run(dialog,
        [&]
        {
            auto& gauge = *static_cast<wxGauge*>(dialog.FindWindow(IdProgress));
            wxWindow& convert = dialog.Button(IdConvert);
            EXPECT_FALSE(gauge.IsShown());
            dialog.Click(IdConvert);
            EXPECT_TRUE(PumpUntil([&] { return dialog.IsJobRunning(); }));
            EXPECT_FALSE(dialog.PopBox().IsEnabled());
            ASSERT_TRUE(PumpUntil([&] { return dialog.IsShowingProgress(); }));
            EXPECT_TRUE(gauge.IsShown());
            EXPECT_EQ(convert.GetLabel(), CancelLabel);
            EXPECT_TRUE(convert.IsEnabled());
            EXPECT_FALSE(dialog.Button(IdQuit).IsEnabled());
            EXPECT_FALSE(dialog.PopBox().IsEnabled());

            dialog.Click(IdConvert);
            EXPECT_TRUE(PumpUntil([&] { return !dialog.IsJobRunning(); }));
            EXPECT_FALSE(gauge.IsShown());
            EXPECT_EQ(convert.GetLabel(), ConvertLabel);
            EXPECT_TRUE(convert.IsEnabled());
            EXPECT_TRUE(dialog.PopBox().IsEnabled());
        });
    stop = true;
    feeder.join();
    EXPECT_EQ(Lines(dialog.List()),
              (std::vector<std::string>{"Loading " + fifo + "...", "Conversion cancelled."}));
    EXPECT_TRUE(dialog.m_messages.empty());
    // The save chooser never opened: nothing was written.
    EXPECT_EQ(dialog.m_choices.size(), 1u);
}
#endif

// The open chooser shows saves whatever the case of their names, and offers
// every file; its name box holds no pattern.
TEST_F(DialogTest, TheOpenChooserOffersSavesOfAnyCaseAndAllFiles)
{
    CTestDialog dialog;
    Run(dialog, [&] { Convert(dialog); });
    ASSERT_EQ(dialog.m_choosers.size(), 1u);
    EXPECT_EQ(dialog.m_choosers[0].name, "");
    wxFileDialog chooser(&dialog, "", "", "", wxString::FromUTF8(dialog.m_choosers[0].filter));
#ifdef __WXGTK__
    // The chooser's own filters, as GTK applies them to the names of a folder.
    struct FilterInfo
    {
        int contains;
        const char* filename;
        const char* uri;
        const char* displayName;
        const char* mimeType;
    };
    const auto currentFilter =
        reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filter"));
    const auto matches = reinterpret_cast<int (*)(void*, const FilterInfo*)>(
        dlsym(RTLD_DEFAULT, "gtk_file_filter_filter"));
    ASSERT_TRUE(currentFilter && matches);
    const auto shown = [&](const char* name)
    {
        const FilterInfo info{1 | 4, name, nullptr, name, nullptr};
        return matches(currentFilter(chooser.GetHandle()), &info) != 0;
    };
    EXPECT_TRUE(shown("game.rvg"));
    EXPECT_TRUE(shown("GAME.RVG"));
    EXPECT_TRUE(shown("Game.Rvg"));
    EXPECT_FALSE(shown("notes.txt"));
    chooser.SetFilterIndex(1);
    EXPECT_TRUE(shown("notes.txt"));
#else
    EXPECT_EQ(dialog.m_choosers[0].filter, "Orvane saves (*.rvg)|*.rvg|All files|*");
#endif
}

#if defined(__WXGTK__) || defined(__WXMSW__)
// Answers the toolkit's own message box once it is up on the screen, and
// keeps where it stood: the centre of the box, on the screen.
class CBoxAnswer : public wxTimer
{
public:
    CBoxAnswer() { Start(20); }
    std::optional<wxPoint> m_centre;

#ifdef __WXMSW__
    void Notify() override
    {
        const HWND box = FindWindowW(L"#32770", L"Ardenmere");
        // Once the window manager has placed it.
        if (!box || !IsWindowVisible(box) || ++m_looks < 10)
            return;
        RECT rect;
        GetWindowRect(box, &rect);
        m_centre = wxPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        Stop();
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
#else
    void Notify() override
    {
        struct List
        {
            void* data;
            List* next;
            List* previous;
        };
        const auto function = [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
        const auto toplevels = reinterpret_cast<List* (*)()>(function("gtk_window_list_toplevels"));
        const auto freeList = reinterpret_cast<void (*)(List*)>(function("g_list_free"));
        const auto title =
            reinterpret_cast<const char* (*)(void*)>(function("gtk_window_get_title"));
        const auto mapped = reinterpret_cast<int (*)(void*)>(function("gtk_widget_get_mapped"));
        const auto position =
            reinterpret_cast<void (*)(void*, int*, int*)>(function("gtk_window_get_position"));
        const auto size =
            reinterpret_cast<void (*)(void*, int*, int*)>(function("gtk_window_get_size"));
        const auto respond =
            reinterpret_cast<void (*)(void*, int)>(function("gtk_dialog_response"));
        List* const windows = toplevels();
        for (List* window = windows; window; window = window->next)
        {
            const char* name = title(window->data);
            if (!name || std::string(name) != "Ardenmere" || !mapped(window->data))
                continue;
            // Once the window manager has placed it.
            int x = 0, y = 0, width = 0, height = 0;
            position(window->data, &x, &y);
            size(window->data, &width, &height);
            if (++m_looks < 10)
                break;
            m_centre = wxPoint(x + width / 2, y + height / 2);
            Stop();
            // GTK_RESPONSE_OK
            respond(window->data, -5);
            break;
        }
        freeList(windows);
    }
#endif

private:
    int m_looks = 0;
};

// A box at start-up stands over the window, not at the corner of the screen.
TEST_F(DialogTest, ABoxAtStartUpStandsOverTheWindow)
{
    CTestDialog dialog(TempPath("NoData"));
    dialog.m_realBoxes = true;
    const CBoxAnswer answer;
    EXPECT_EQ(dialog.ShowModal(), wxID_ABORT);
    ASSERT_TRUE(answer.m_centre);
    const wxRect window = dialog.GetScreenRect();
    const wxPoint centre(window.x + window.width / 2, window.y + window.height / 2);
    EXPECT_LT(std::abs(answer.m_centre->x - centre.x), 40) << answer.m_centre->x << " " << centre.x;
    EXPECT_LT(std::abs(answer.m_centre->y - centre.y), 80) << answer.m_centre->y << " " << centre.y;
}
#endif

// The lines of a program's output, without the ends a Windows console adds.
std::vector<std::string> OutputLines(std::string text)
{
    std::erase(text, '\r');
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A written save from its second line on: the first names the file written.
std::string AfterFirstLine(const std::string& save)
{
    const std::size_t end = save.find('\n');
    return end == std::string::npos ? std::string() : save.substr(end + 1);
}

// Data folders of a player's own, and the command line's view of them.
class DataFolderTest : public DialogTest
{
protected:
    // A copy of a Data folder, without the file named (when one is).
    std::string CopyData(const std::string& from, const std::string& name,
                         const char* without = nullptr) const
    {
        const std::string to = TempPath(name);
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
        if (without)
            std::filesystem::remove(std::filesystem::path(to) / without);
        return to;
    }

    // `ardenmere-cli --check-data --data FOLDER`: its status lines and findings.
    std::vector<std::string> CheckedByTheCommandLine(const std::string& folder) const
    {
        const ProcessResult checked =
            RunProcess(ARDENMERE_CLI, {"--check-data", "--data", folder}, m_dir.Path());
        EXPECT_GE(checked.exitCode, 0) << checked.err;
        return OutputLines(checked.out);
    }

    // The Selmark save that `ardenmere-cli --data FOLDER SAVE OUTPUT` writes.
    std::string ConvertedByTheCommandLine(const std::string& folder, const std::string& save) const
    {
        const std::string output = TempPath("by-the-command-line.rvg");
        const ProcessResult converted =
            RunProcess(ARDENMERE_CLI, {"--data", folder, save, output}, m_dir.Path());
        EXPECT_EQ(converted.exitCode, 0) << converted.err;
        return AfterFirstLine(ReadWholeFile(output));
    }

    // Chooses the folder with "Data..." and waits until it has loaded.
    static void Choose(CTestDialog& dialog, const std::string& folder)
    {
        dialog.m_folderAnswers = {folder};
        dialog.Click(IdData);
        EXPECT_TRUE(dialog.m_folderAnswers.empty());
    }

    std::string Remembered() const
    {
        return std::string(wxConfigBase::Get()->Read(SettingsKey::DataFolder, "").utf8_str());
    }

    const std::string m_fixture = SourceDir + "/tests/app/report_fixture";
};

// A folder with findings and one without: the list shows what --check-data
// prints, and a conversion with the folder writes what the command line does.
TEST_F(DataFolderTest, AChosenFolderIsLoadedCheckedAndConvertsAsTheCommandLinesData)
{
    const std::string mod = CopyData(m_fixture + "/Data", "mod");
    const std::string clean = CopyData(SourceDir + "/Data", "clean");
    const std::string save = TempPath("save.rvg");
    std::filesystem::copy_file(m_fixture + "/save.rvg", save);
    const std::string target = TempPath("converted.rvg");
    CTestDialog dialog;
    dialog.m_openAnswer = save;
    dialog.m_saveAnswers = {target};
    std::vector<std::string> withFindings, converted, withoutFindings;
    Run(dialog,
        [&]
        {
            EXPECT_EQ(dialog.DataShown(), BundledDataName);
            EXPECT_FALSE(dialog.Button(IdBundledData).IsEnabled());
            Choose(dialog, mod);
            withFindings = Lines(dialog.List());
            EXPECT_EQ(dialog.DataShown(), mod);
            EXPECT_TRUE(dialog.Button(IdBundledData).IsEnabled());
            EXPECT_EQ(Remembered(), mod);

            Convert(dialog);
            converted = Lines(dialog.List());

            Choose(dialog, clean);
            withoutFindings = Lines(dialog.List());
            EXPECT_EQ(dialog.DataShown(), clean);
        });
    EXPECT_TRUE(dialog.m_messages.empty()) << dialog.m_messages.front();
    ASSERT_FALSE(dialog.m_choosers.empty());
    EXPECT_EQ(dialog.m_choosers[0].title, DataChooserTitle);

    const std::vector<std::string> checked = CheckedByTheCommandLine(mod);
    EXPECT_EQ(withFindings, checked);
    ASSERT_FALSE(checked.empty());
    EXPECT_EQ(checked.back(), "Data check: 4 findings");
    EXPECT_EQ(withoutFindings, CheckedByTheCommandLine(clean));
    ASSERT_FALSE(withoutFindings.empty());
    EXPECT_EQ(withoutFindings.back(), "Data check: no findings");

    EXPECT_EQ(AfterFirstLine(ReadWholeFile(target)), ConvertedByTheCommandLine(mod, save));
    ASSERT_GE(converted.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(converted.end() - 3, converted.end() - 1),
              (std::vector<std::string>{
                  "Left out: 4 countries, 2 unmapped provinces, 4 relations, 3 units",
                  "Data folder: " + mod}));
}

// Files loaded before the one that fails must not replace those in use: the
// folder lacks its last file, and the data in use comes from another folder.
TEST_F(DataFolderTest, AFolderThatFailsToLoadKeepsTheDataInUse)
{
    const std::string mod = CopyData(m_fixture + "/Data", "mod");
    const std::string broken = CopyData(SourceDir + "/Data", "broken", "Cultures.txt");
    const std::string save = TempPath("save.rvg");
    std::filesystem::copy_file(m_fixture + "/save.rvg", save);
    const std::string target = TempPath("converted.rvg");
    const std::string headline =
        "Could not load the setup data of " + broken + "; the setup data in use stays: " + mod;
    const std::string notOpened =
        "Could not open " + broken + PathSeparator + "Cultures.txt for input";
    const std::string reason =
        "Reason: " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    CTestDialog dialog;
    dialog.m_openAnswer = save;
    dialog.m_saveAnswers = {target};
    Run(dialog,
        [&]
        {
            Choose(dialog, mod);
            Choose(dialog, broken);
            std::vector<std::string> lines = Lines(dialog.List());
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines.front(), NativeSeparators("Loading " + broken + "/Provinces.txt"));
            lines.erase(lines.begin(), lines.end() - 3);
            EXPECT_EQ(lines, (std::vector<std::string>{notOpened, reason, headline}));
            EXPECT_EQ(dialog.DataShown(), mod);
            EXPECT_EQ(Remembered(), mod);

            // Cancelled, the chooser changes nothing.
            dialog.Click(IdData);
            EXPECT_EQ(Lines(dialog.List()).back(), headline);
            Convert(dialog);
        });
    EXPECT_EQ(dialog.m_messages,
              (std::vector<std::string>{headline + "\n" + notOpened + "\n" + reason +
                                        "\nThe setup files were looked for in:\n  " + broken +
                                        ": Cultures.txt is missing\nChoose a folder that holds "
                                        "all seven setup files with \"Data...\"."}));
    EXPECT_EQ(AfterFirstLine(ReadWholeFile(target)), ConvertedByTheCommandLine(mod, save));
}

// Chosen once, a folder is loaded at every start until the user goes back to
// the bundled data, or until it is gone; --data wins for its run alone.
TEST_F(DataFolderTest, TheChosenFolderIsRememberedUntilTheBundledDataOrUntilItIsGone)
{
    const std::string mod = CopyData(m_fixture + "/Data", "mod");
    const std::string other = CopyData(SourceDir + "/Data", "other");
    const std::vector<std::string> bundled = ExpectedLines("sample.stdout", 29);
    {
        CTestDialog first;
        Run(first, [&] { Choose(first, mod); });
    }
    OpenSettings();
    {
        CTestDialog second;
        second.m_openAnswer = SourceDir + "/examples/sample.rvg";
        second.m_saveAnswers = {TempPath("bundled.rvg")};
        Run(second,
            [&]
            {
                EXPECT_EQ(Lines(second.List()), CheckedByTheCommandLine(mod));
                EXPECT_EQ(second.DataShown(), mod);
                second.Click(IdBundledData);
                EXPECT_EQ(Lines(second.List()), bundled);
                EXPECT_EQ(second.DataShown(), BundledDataName);
                EXPECT_FALSE(second.Button(IdBundledData).IsEnabled());
                EXPECT_EQ(Remembered(), "");
                Convert(second);
                // The next start's folder again.
                Choose(second, mod);
            });
        ExpectSave(TempPath("bundled.rvg"), "sample_pop.rvg");
        // The chooser starts in the folder chosen last.
        ASSERT_EQ(second.m_choosers.size(), 3u);
        EXPECT_EQ(second.m_choosers[2].folder, mod);
    }
    OpenSettings();
    {
        CTestDialog given(other);
        Run(given, [&] { EXPECT_EQ(given.DataShown(), other); });
        EXPECT_EQ(Remembered(), mod);
    }

    // A folder that no longer loads: the start says why, then goes on with
    // the bundled data.
    std::filesystem::remove(std::filesystem::path(mod) / "Countries.txt");
    OpenSettings();
    {
        CTestDialog broken;
        Run(broken,
            [&]
            {
                EXPECT_EQ(broken.DataShown(), BundledDataName);
                EXPECT_EQ(Lines(broken.List()).back(), "Global data loaded!");
            });
        ASSERT_EQ(broken.m_messages.size(), 1u);
        EXPECT_TRUE(broken.m_messages[0].starts_with("Could not load the setup data of " + mod +
                                                     "; the bundled setup data is used instead\n"))
            << broken.m_messages[0];
        EXPECT_EQ(Remembered(), mod);
    }

    std::filesystem::remove_all(mod);
    OpenSettings();
    {
        CTestDialog gone;
        Run(gone,
            [&]
            {
                std::vector<std::string> expected = {
                    "The Data folder " + mod +
                    " is gone; it is forgotten, and the bundled setup data is used."};
                expected.insert(expected.end(), bundled.begin(), bundled.end());
                EXPECT_EQ(Lines(gone.List()), expected);
                EXPECT_EQ(gone.DataShown(), BundledDataName);
            });
        EXPECT_TRUE(gone.m_messages.empty());
    }
    EXPECT_EQ(Remembered(), "");
}

// The toolkit's application object, without the program's own dialog.
class CTestApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(CTestApp);

// The toolkit is started once for all tests; each dialog runs its own modal loop.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv))
    {
        fprintf(stderr, "dialog_tests: cannot start the toolkit (no display?)\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
