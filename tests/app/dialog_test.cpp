// The real dialog on the real toolkit (run under a virtual display), with the real
// Data folder. Only the two file choosers and the message boxes are answered by
// the test, on the main thread where the dialog asks for them.

#include "app/converter_dlg.h"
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
#include <wx/evtloop.h>
#include <wx/init.h>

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
    // Asked for a close while the worker waits on the open chooser.
    bool m_closeDuringJob = false;
    // Makes starting the worker fail as when the system has no thread left.
    bool m_failStart = false;

    std::vector<std::string> m_messages;
    // The settings of each chooser, and the name it proposed.
    std::vector<FileChoice> m_choices;
    std::vector<std::string> m_initialNames;
    std::vector<CSnapshot> m_snapshots;

    wxListBox& List() { return *static_cast<wxListBox*>(FindWindow(IdStatusList)); }
    wxCheckBox& PopBox() { return *static_cast<wxCheckBox*>(FindWindow(IdIncludePop)); }
    wxWindow& Button(int id) { return *FindWindow(id); }

    void ShowLine(const std::string& line) { AddLine(line); }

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
        return m_openAnswer;
    }
    std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override
    {
        Record(choice);
        if (m_saveAnswers.empty())
            return std::nullopt;
        const std::string answer = m_saveAnswers.front();
        m_saveAnswers.erase(m_saveAnswers.begin());
        return answer;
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
    void SetUp() override { std::filesystem::current_path(SourceDir); }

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
        "Loading " + save + "...",
        "There were 0 errors during loading.",
        "A total of " + std::to_string(std::filesystem::file_size(save)) + " bytes were read.",
        "",
        "Converting file...",
        "File converted!",
        "",
        "Saving file...",
        "File saved successfully!",
        "Left out: 1 country, 1 Orvane province the mapping lacks, 7 relations, 2 units; "
        "ardenmere-cli --report FILE lists them",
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
              (std::vector<std::string>{"*.rvg", "game-selmark.rvg", "game-selmark.rvg",
                                        "game-selmark.rvg"}));
    const std::vector<std::string> lines = Lines(dialog.List());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Converting file..."), 1);
    ASSERT_GE(lines.size(), 2u);
    // After it, what the sample leaves out.
    EXPECT_EQ(lines[lines.size() - 2], "File saved successfully!");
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

    EXPECT_EQ(dialog.m_messages,
              std::vector<std::string>{"Could not load the Orvane save game file!"});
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
    EXPECT_EQ(dialog.m_messages, std::vector<std::string>{"Could not convert!"});
}

// A save that cannot be written is told in a box, and the save chooser asks
// again for the same conversion.
TEST_F(DialogTest, AFailedSaveSaysWhyAndAsksForAnotherPlace)
{
    const std::string taken = TempPath("taken");
    std::filesystem::create_directory(taken);
    const std::string target = TempPath("converted.rvg");
    CTestDialog dialog;
    dialog.m_openAnswer = SourceDir + "/examples/sample.rvg";
    dialog.m_saveAnswers = {taken, target};

    Run(dialog, [&] { Convert(dialog); });

    const std::string failed = "Could not open " + taken + " for output";
    const std::string reason =
        "Reason: " + std::make_error_code(std::errc::is_a_directory).message();
    EXPECT_EQ(dialog.m_messages, std::vector<std::string>{failed + "\n" + reason});
    ASSERT_EQ(dialog.m_choices.size(), 3u);
    EXPECT_EQ(std::string(dialog.m_choices[2].filter), WriteSaveChoice.filter);
    // The status lines are the message, so the list shows them once.
    std::vector<std::string> lines = Lines(dialog.List());
    ASSERT_GE(lines.size(), 6u);
    lines.erase(lines.begin(), lines.end() - 6);
    EXPECT_EQ(lines, (std::vector<std::string>{"Saving file...", failed, reason, "Saving file...",
                                               "File saved successfully!",
                                               "Left out: 1 country, 1 Orvane province the "
                                               "mapping lacks, 7 relations, 2 units; "
                                               "ardenmere-cli --report FILE lists them"}));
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
    EXPECT_EQ(
        dialog.m_messages,
        std::vector<std::string>{"Failed to load local setup data files! Program is exiting...\n"
                                 "The setup files were looked for in: " +
                                 TempPath("NoData") + "\nName their folder with --data DIR."});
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

TEST_F(DialogTest, TheStatusListSelectsNothing)
{
    CTestDialog dialog;
    Run(dialog,
        [&]
        {
            wxListBox& list = dialog.List();
            list.SetSelection(0);
            wxCommandEvent select(wxEVT_LISTBOX, IdStatusList);
            select.SetEventObject(&list);
            select.SetInt(0);
            list.ProcessWindowEvent(select);
            EXPECT_EQ(list.GetSelection(), wxNOT_FOUND);
        });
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
