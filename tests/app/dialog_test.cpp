// The real dialog on the real toolkit (run under a virtual display), with the real
// Data folder. Only the two file choosers and the message boxes are answered by
// the test, on the main thread where the dialog asks for them.

#include "app/converter_dlg.h"
#include "app/report_dlg.h"
#include "test_support.h"

#include <algorithm>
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
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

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
    explicit CTestDialog(std::string dataFolder = "Data") : CConverterDlg(nullptr, dataFolder) {}

    // Answers for the two choosers; nothing means "Cancel". The save chooser
    // takes one answer each time it opens.
    std::optional<std::string> m_openAnswer;
    std::vector<std::string> m_saveAnswers;
    // Answers for the report's chooser, one a question; "Cancel" when none is left.
    std::vector<std::string> m_reportAnswers;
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
    void ShowMessageBox(const std::string& text) override { m_messages.push_back(text); }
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
                                        const wxString& name, const wxString&, long style) override
    {
        m_choosers.push_back({std::string(title.utf8_str()), std::string(folder.utf8_str()),
                              std::string(name.utf8_str())});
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
    EXPECT_EQ(dialog.m_initialNames,
              (std::vector<std::string>{"", "game-selmark.rvg", "game-selmark.rvg",
                                        "game-selmark.rvg"}));
    const std::vector<std::string> lines = Lines(dialog.List());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Converting file..."), 1);
    ASSERT_GE(lines.size(), 4u);
    // After it, where it went and what the sample leaves out.
    EXPECT_EQ(lines[lines.size() - 4], "File saved successfully!");
    EXPECT_EQ(lines[lines.size() - 3], "Saved to " + target);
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
    // The status lines are the message, so the list shows them once.
    std::vector<std::string> lines = Lines(dialog.List());
    ASSERT_GE(lines.size(), 8u);
    lines.erase(lines.begin(), lines.end() - 8);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Saving file...", failed, reason, "Saving file...",
                         "File saved successfully!", "Saved to " + target,
                         "Left out: 1 country, 1 unmapped province, 7 relations, 2 units",
                         "Report... lists them"}));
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
            const int ids[] = {IdStatusList, IdIncludePop, IdConvert, IdReport, IdQuit};
            std::vector<std::vector<int>> at;
            for (const int id : ids)
                at.push_back(edges(id));

            dialog.SetSize(dialog.GetSize() + wxSize(200, 120));
            ASSERT_TRUE(
                PumpUntil([&] { return dialog.GetClientSize() == before + wxSize(200, 120); }));
            // The list keeps all four distances and so grows; the others keep the
            // distances to the edges next to them: left and bottom, or right and bottom.
            EXPECT_EQ(edges(IdStatusList), at[0]);
            for (std::size_t i = 1; i < std::size(ids); ++i)
            {
                SCOPED_TRACE(ids[i]);
                const std::vector<int> now = edges(ids[i]);
                if (ids[i] == IdQuit)
                    EXPECT_EQ(now[2], at[i][2]);
                else
                    EXPECT_EQ(now[0], at[i][0]);
                EXPECT_EQ(now[3], at[i][3]);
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

TEST_F(DialogTest, TheSettingsAreKeptBetweenRuns)
{
    const std::string saved = TempPath("saved");
    std::filesystem::create_directory(saved);
    const std::string examples = (std::filesystem::path(SourceDir) / "examples").string();
    const std::string sample = examples + "/sample.rvg";
    const wxPoint place(40, 30);
    wxSize size;
#ifdef _WIN32
    const std::string user(wxStandardPaths::Get().GetDocumentsDir().utf8_str());
#else
    const std::string user(wxGetHomeDir().utf8_str());
#endif

    // The first run: both choosers start in the user's folder.
    {
        CTestDialog first;
        first.m_openAnswer = sample;
        first.m_saveAnswers = {(std::filesystem::path(saved) / "converted.rvg").string()};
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
        EXPECT_EQ(first.m_choosers[1].title, "Save the Selmark save as");
        EXPECT_EQ(first.m_choosers[1].folder, user);
    }

    // The next run, with the settings read anew from their file: each chooser
    // starts where it was left.
    OpenSettings();
    CTestDialog next;
    next.m_openAnswer = sample;
    Run(next,
        [&]
        {
            EXPECT_FALSE(next.PopBox().GetValue());
            EXPECT_EQ(next.GetSize(), size);
            EXPECT_EQ(next.GetPosition(), place);
            Convert(next);
        });
    ASSERT_EQ(next.m_choosers.size(), 2u);
    EXPECT_EQ(next.m_choosers[0].folder,
              std::string(wxFileName(examples, "").GetPath().utf8_str()));
    EXPECT_EQ(next.m_choosers[1].folder, std::string(wxFileName(saved, "").GetPath().utf8_str()));

    // A folder that is gone is forgotten.
    std::filesystem::remove_all(saved);
    OpenSettings();
    CTestDialog gone;
    gone.m_openAnswer = sample;
    Run(gone, [&] { Convert(gone); });
    ASSERT_EQ(gone.m_choosers.size(), 2u);
    EXPECT_EQ(gone.m_choosers[1].folder, user);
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
    const std::string expected = ReadWholeFile(SourceDir + "/tests/app/expected/report_pop.txt");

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
