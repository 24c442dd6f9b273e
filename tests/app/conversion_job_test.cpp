#include "app/conversion_job.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// The start-up loading and the job, driven through an interface that records
// every operation in order. The setup files and the save are the conversion
// tests' hand-made fixtures.

namespace
{
const std::string Fixtures = ARDENMERE_TEST_FIXTURES;
// Built from the constant above, which is set first because both are in this one source file; the
// order of the two lines matters.
const std::string DataFolder = Fixtures + "/Data";

// Records every user-interface operation in the order the job asks for it, and
// answers the two choosers with the paths set beforehand (none is a cancel);
// the save chooser gives the refused answers first, one a question.
class CRecordedInterface : public CJobInterface
{
public:
    // Keeps a reference to the flag, not its value, so that later events show the state the job
    // has reached. The flag must outlive this object.
    explicit CRecordedInterface(const std::atomic<bool>& busy) : m_busy(busy) {}

    void AddLine(const std::string& line) override { m_events.push_back(line); }
    void ClearStatus() override { m_events.push_back("<clear>"); }
    // Becomes one entry however many line breaks the text holds. The angle brackets keep a box
    // apart from a status line with the same words.
    void ShowMessage(const std::string& text) override
    {
        m_events.push_back("<message " + text + ">");
    }
    std::optional<std::string> ChooseOpenFile(const FileChoice& choice) override
    {
        m_events.push_back("<open " + Describe(choice) + ">");
        // The answer is not used up: every job gets the same one until a test changes it, which is
        // what lets one test run two jobs after setting it once.
        return m_openAnswer;
    }
    std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override
    {
        m_events.push_back("<save " + Describe(choice) + ">");
        if (m_saveAnswers.empty())
            return std::nullopt;
        // Copied before the erase, because a reference to the front would no longer name this
        // answer afterwards. With {a, b} set, the first question gets a and leaves {b}; the third
        // gets a cancel.
        const std::string answer = m_saveAnswers.front();
        m_saveAnswers.erase(m_saveAnswers.begin());
        return answer;
    }
    void RefreshCursor() override
    {
        // The flag is read here, so the closing "<cursor idle>" the tests expect appears only if
        // the job lowers the flag before it asks for the refresh.
        m_events.push_back(m_busy ? "<cursor busy>" : "<cursor idle>");
    }

    std::optional<std::string> m_openAnswer;
    // One for each time the save chooser opens; a cancel once they are used up.
    std::vector<std::string> m_saveAnswers;
    std::vector<std::string> m_events;

private:
    // The chooser's settings, and whether the job was busy when it opened.
    std::string Describe(const FileChoice& choice) const
    {
        // Optional parts appear only when they apply, so a setting that is off shows as absent
        // text. A proposed name "taken" with extension "rvg", the prompt on and the job busy ends
        // in " name=taken ext=rvg prompt busy".
        return std::string(choice.filter) + " name=" + choice.initialName +
               " ext=" + choice.defaultExtension + (choice.promptOverwrite ? " prompt" : "") +
               (m_busy ? " busy" : "");
    }

    const std::atomic<bool>& m_busy;
};

// Ends without " prompt" and " busy": the job must open this chooser before it raises the busy
// flag, and must not ask for an overwrite warning.
const std::string OpenChooser = "<open Orvane saves (*.rvg)|*.rvg|All files|*|| name= ext=>";
// The save chooser proposing a name.
std::string SaveChooserNamed(const std::string& name)
{
    return "<save Selmark Files (*.rvg)|*.rvg|| name=" + name + " ext=rvg prompt busy>";
}
// The proposal for a save called save.rvg. Both the fixture save and the copy made in the
// refused-target test have that name, so one constant serves them all.
const std::string SaveChooser = SaveChooserNamed("save-selmark.rvg");

// The load report of a save of the given size that reads without errors.
std::vector<std::string> LoadLines(const std::string& path, std::size_t bytes)
{
    // Four entries, the last an empty line; the tests that count back from the end of the log rely
    // on that number. For a save of 16 bytes the third reads "A total of 16 bytes were read."
    return {"Loading " + path + "...", "There were 0 errors during loading.",
            "A total of " + std::to_string(bytes) + " bytes were read.", ""};
}

// Takes the first list by value, so a caller's own vector stays as it was and a temporary can be
// passed as well.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class ConversionJob : public testing::Test
{
protected:
    void SetUp() override
    {
        CRecordedInterface startup(m_busy);
        // A fatal failure here keeps the test body from running on half-loaded setup data; the
        // recorded lines are printed to show which file stopped the loading.
        ASSERT_TRUE(m_setup.Load(DataFolder, startup)) << testing::PrintToString(startup.m_events);
    }

    // Runs a job without a progress object and checks that the flag is down again whatever the
    // result was. The check is not fatal, so the caller still gets the result to compare.
    JobResult Run(std::int32_t pop = 1)
    {
        const JobResult result = RunConversionJob(m_setup, m_ui, pop, m_busy);
        EXPECT_FALSE(m_busy);
        return result;
    }

    // Uses one fixed name, so a second call replaces the first save. A test that needs several
    // saves at the same time must give the others names of their own.
    std::string WriteSave(const std::string& text) const
    {
        return m_folder.WriteFile("in.rvg", text);
    }
    // Only names the file and does not create it, so its existence after a job tells whether the
    // job wrote something.
    std::string OutputPath() const { return (m_folder.Path() / "out.rvg").string(); }

    CSetupData m_setup;
    // Declared before the interface, which holds a reference to it: members are built in this
    // order and destroyed in the reverse one.
    std::atomic<bool> m_busy = false;
    CRecordedInterface m_ui{m_busy};
    CTempDir m_folder;
    const std::string m_save = Fixtures + "/save.rvg";
    const std::size_t m_saveBytes = ReadWholeFile(Fixtures + "/save.rvg").size();
};
} // namespace

TEST(StartupLoading, LoadsTheSevenFilesInOrder)
{
    // These two tests do without the fixture, since its set-up already performs the loading they
    // examine.
    std::atomic<bool> busy = false;
    CRecordedInterface ui(busy);
    CSetupData setup;
    ASSERT_TRUE(setup.Load(DataFolder, ui));

    // Written out by hand because this file's report differs from the others: no dots after the
    // path, and a count of provinces in place of the bytes read.
    std::vector<std::string> expected = {"Loading " + DataFolder + PathSeparator + "Provinces.txt",
                                         "There were 0 errors during loading.",
                                         "8 provinces were loaded.", ""};
    for (const char* name : {"Header.txt", "Globaldata.txt", "Countries.txt", "Includes.txt",
                             "Factories.txt", "Cultures.txt"})
    {
        const std::string path = DataFolder + PathSeparator + name;
        expected = Concat(expected, LoadLines(path, ReadWholeFile(path).size()));
    }
    expected.push_back("Global data loaded!");
    EXPECT_EQ(ui.m_events, expected);
    EXPECT_EQ(setup.m_provinceMap.m_provinces.size(), 8u);
    // The cultures come last in the list above, so a tree here shows that the loading got to its
    // end.
    EXPECT_NE(setup.m_cultures.m_root, nullptr);
}

TEST(StartupLoading, StopsAtTheFirstFileThatCannotBeOpened)
{
    const CTempDir folder;
    // Works on a copy, so that removing a file leaves the shared fixtures whole for the other
    // tests.
    std::filesystem::copy(DataFolder, folder.Path());
    std::filesystem::remove(folder.Path() / "Includes.txt");
    const std::string base = folder.Path().string() + PathSeparator;

    std::atomic<bool> busy = false;
    CRecordedInterface ui(busy);
    CSetupData setup;
    EXPECT_FALSE(setup.Load(folder.Path().string(), ui));

    ASSERT_GE(ui.m_events.size(), 4u);
    // The last four entries are the loading line, the failure, its reason and the box. The size
    // check above keeps this range inside the log.
    const std::vector<std::string> tail(ui.m_events.end() - 4, ui.m_events.end());
    const std::string failed = "Could not open " + base + "Includes.txt for input";
    const std::string reason =
        "Reason: " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    // The message repeats why, and tells what each folder looked at lacks.
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Loading " + base + "Includes.txt...", failed, reason,
                        "<message Failed to load local setup data files! Program is exiting...\n" +
                            failed + "\n" + reason + "\nThe setup files were looked for in:\n  " +
                            folder.Path().string() +
                            ": Includes.txt is missing\nName their folder with --data DIR.>"}));
    // The report of the file before is four entries long and stands just ahead of the four
    // compared above, so its first line is the eighth from the end.
    EXPECT_EQ(ui.m_events[ui.m_events.size() - 8], "Loading " + base + "Countries.txt...");
    // The factories would be next after the includes; no tree here means the loading stopped
    // instead of skipping the file it could not open.
    EXPECT_EQ(setup.m_factories.m_root, nullptr);
}

TEST_F(ConversionJob, ConvertsAndSavesTwiceFromACleanState)
{
    m_ui.m_openAnswer = m_save;
    // One list serves both jobs, because the log is cleared before each. It also fixes that the
    // cursor is refreshed twice while busy, before the loading and before the converting.
    const std::vector<std::string> expected =
        Concat(Concat({"<clear>", OpenChooser, "<cursor busy>"}, LoadLines(m_save, m_saveBytes)),
               {"<cursor busy>", "Converting file...", "File converted!", "", SaveChooser,
                "Saving file...", "File saved successfully!", "<cursor idle>"});
    const std::string body = ReadWholeFile(Fixtures + "/expected_pop.rvg");
    // The first line of a written save names its own path, which changes with the temporary
    // folder, so it is put together here and only the rest is compared with the stored body.
    const std::string header =
        "#" + OutputPath() + "\n#File generated by Ardenmere - File Converter\n";

    // The second job uses the same setup data and writes over the first one's file. Anything the
    // first job left behind in the setup data that altered the result would show as a difference.
    for (int job = 1; job <= 2; ++job)
    {
        SCOPED_TRACE("job " + std::to_string(job));
        m_ui.m_events.clear();
        m_ui.m_saveAnswers = {OutputPath()};
        EXPECT_EQ(Run(), ResultSaved);
        EXPECT_EQ(m_ui.m_events, expected);
        const std::string written = ReadWholeFile(OutputPath());
        // Compares inside EXPECT_TRUE so that a failure prints the first difference and not two
        // whole saves.
        EXPECT_TRUE(written == header + body) << FirstDifference(header + body, written);
    }
}

TEST_F(ConversionJob, CancellingTheOpenChooserLeavesAnEmptyList)
{
    // No open answer has been set, so the chooser reports a cancel. The log then holds no busy
    // refresh at all, yet the closing idle one is still due.
    EXPECT_EQ(Run(), ResultOpenCancelled);
    EXPECT_EQ(m_ui.m_events, (std::vector<std::string>{"<clear>", OpenChooser, "<cursor idle>"}));
}

TEST_F(ConversionJob, CancellingTheSaveChooserWritesNothing)
{
    m_ui.m_openAnswer = m_save;
    // The list of save answers is left empty, which makes the first save question a cancel.
    EXPECT_EQ(Run(), ResultSaveCancelled);
    const std::vector<std::string> tail(m_ui.m_events.end() - 4, m_ui.m_events.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"", SaveChooser, "Save aborted...", "<cursor idle>"}));
    // The save that was read lies in the fixtures folder, so the temporary folder must hold
    // nothing, not even a leftover temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path()));
}

TEST_F(ConversionJob, ASaveThatCannotBeOpenedIsReported)
{
    const std::string missing = (m_folder.Path() / "missing.rvg").string();
    m_ui.m_openAnswer = missing;
    EXPECT_EQ(Run(), ResultLoadFailed);
    const std::string failed = "Could not open " + missing + " for input";
    const std::string reason =
        "Reason: " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    // The whole log is compared, which also proves that no save chooser opens after a failed load.
    EXPECT_EQ(m_ui.m_events,
              (std::vector<std::string>{"<clear>", OpenChooser, "<cursor busy>",
                                        "Loading " + missing + "...", failed, reason,
                                        "<message Could not load the Orvane save game file!\n" +
                                            failed + "\n" + reason +
                                            "\nCheck that the file is there and may be read, "
                                            "then convert it again.>",
                                        "<cursor idle>"}));
}

TEST_F(ConversionJob, FailuresAfterLoadingEndTheJobWithoutAFile)
{
    struct Case
    {
        const char* what;
        const char* save;
        JobResult result;
        const char* message;
    };
    // Without a "header" block the conversion counts errors; without a "name"
    // no save can be built at all and the converter throws.
    // Each message holds the reasons and what to do.
    const Case cases[] = {
        {"errors", "name = \"Broken\"\n", ResultConvertFailed,
         "<message Could not convert!\nThe conversion of SAVE counted 2 errors:\n"
         "Conversion: the save has no \"globaldata\"\n"
         "Conversion: the save has no \"header\"\nNothing was written. Mend what these lines "
         "name, in the save or in the setup files, then convert again.>"},
        {"exception", "header = { }\n", ResultException,
         "<message Error while converting file!\nReason: the save has no name\nNothing was "
         "written. Convert the save again.>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string save = WriteSave(c.save);
        m_ui.m_events.clear();
        m_ui.m_openAnswer = save;
        // A usable target is offered although the job should not get that far. If it went on to
        // save, the file would appear and the check at the end of the loop would catch it.
        m_ui.m_saveAnswers = {OutputPath()};
        EXPECT_EQ(Run(), c.result);
        // The message names the save it could not convert.
        std::string message = c.message;
        // Fills in the path, which is known only at run time. The search minds letter case, so the
        // exception's text, with "save" in small letters, stays unchanged.
        if (const auto at = message.find("SAVE"); at != std::string::npos)
            message.replace(at, 4, save);
        // The byte count comes from the text itself: "header = { }" and its line end make 13
        // bytes. Neither "File converted!" nor a chooser follows the converting line.
        const std::vector<std::string> expected =
            Concat(Concat({"<clear>", OpenChooser, "<cursor busy>"},
                          LoadLines(save, std::string(c.save).size())),
                   {"<cursor busy>", "Converting file...", message, "<cursor idle>"});
        EXPECT_EQ(m_ui.m_events, expected);
        EXPECT_FALSE(std::filesystem::exists(OutputPath()));
    }
}

// The system's reason of a folder in the way, in the words of this platform.
const std::string FolderInTheWay =
    "Reason: " + std::make_error_code(std::errc::is_a_directory).message();
// Begins with a line break because it is joined directly to the reason in the box.
const std::string SaveAdvice =
    "\nNothing was written, and a file already there is unchanged. Choose another file or "
    "folder for the Selmark save, or make room on its disk.";

TEST_F(ConversionJob, AFailedSaveSaysWhyAndAsksForAnotherPlace)
{
    const std::filesystem::path folder = m_folder.Path() / "taken";
    std::filesystem::create_directory(folder);
    // Two ways for the opening to fail: a folder that already has the target's name, and a target
    // inside a folder that does not exist.
    for (const std::filesystem::path& target : {folder, m_folder.Path() / "no" / "out.rvg"})
    {
        SCOPED_TRACE(target.string());
        m_ui.m_events.clear();
        m_ui.m_openAnswer = m_save;
        // Asked again, with the name typed proposed, the user cancels.
        m_ui.m_saveAnswers = {target.string()};
        // The single answer is used up by the first question, so the second one is a cancel. The
        // job must still report the failed save, not a cancelled one.
        EXPECT_EQ(Run(), ResultSaveFailed);
        const std::string failed = "Could not open " + target.string() + " for output";
        // Guards the two reads from the end that follow. The reason is fourth from last, ahead of
        // the box, the repeated chooser and the cursor.
        ASSERT_GE(m_ui.m_events.size(), 6u);
        // The reason of a missing folder is worded by each system its own way.
        const std::string reason = m_ui.m_events.end()[-4];
        EXPECT_TRUE(target == folder ? reason == FolderInTheWay : reason.starts_with("Reason: "))
            << reason;
        const std::vector<std::string> tail(m_ui.m_events.end() - 6, m_ui.m_events.end());
        EXPECT_EQ(tail, (std::vector<std::string>{
                            "Saving file...", failed, reason,
                            "<message " + failed + "\n" + reason + SaveAdvice + ">",
                            SaveChooserNamed(target.filename().string()), "<cursor idle>"}));
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // Another place writes the same conversion, without converting again.
    m_ui.m_events.clear();
    // The first answer fails as before and the second succeeds, so the result is that of the last
    // attempt.
    m_ui.m_saveAnswers = {folder.string(), OutputPath()};
    EXPECT_EQ(Run(), ResultSaved);
    const std::string failed = "Could not open " + folder.string() + " for output";
    const std::vector<std::string> tail(m_ui.m_events.end() - 8, m_ui.m_events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Saving file...", failed, FolderInTheWay,
                                              "<message " + failed + "\n" + FolderInTheWay +
                                                  SaveAdvice + ">",
                                              SaveChooserNamed("taken"), "Saving file...",
                                              "File saved successfully!", "<cursor idle>"}));
    EXPECT_EQ(std::ranges::count(m_ui.m_events, std::string("Converting file...")), 1);
    EXPECT_TRUE(std::filesystem::exists(OutputPath()));
}

// The Orvane save itself, however it is spelled, and a pattern typed as a name
// are explained and asked for again; the conversion is not run again.
TEST_F(ConversionJob, ARefusedTargetIsExplainedAndAskedForAgain)
{
    namespace fs = std::filesystem;
    // A copy in the temporary folder, so that the hard link can be made beside it and a save that
    // wrongly went through would not damage the fixture.
    const std::string save = m_folder.WriteFile("save.rvg", ReadWholeFile(m_save));
    const std::string hardLink = (m_folder.Path() / "link.rvg").string();
    std::error_code error;
    // The form with an error code does not throw where the file system has no hard links; that
    // spelling is then left out and the others are still tested.
    fs::create_hard_link(save, hardLink, error);
    m_ui.m_openAnswer = save;
    // Joining paths with / does not tidy them, so the "." stays in the second name and makes it a
    // different spelling of the same file.
    std::vector<std::string> refusedAnswers = {save, (m_folder.Path() / "." / "save.rvg").string(),
                                               (m_folder.Path() / "*.rvg").string(),
                                               (m_folder.Path() / "out?.rvg").string()};
    if (!error)
        refusedAnswers.push_back(hardLink);
    m_ui.m_saveAnswers = Concat(refusedAnswers, {OutputPath()});
    EXPECT_EQ(Run(), ResultSaved);

    std::vector<std::string> expected = {"File converted!", ""};
    for (const std::string& refused : refusedAnswers)
    {
        // Picks the expected explanation from the name alone, which assumes that the temporary
        // folder's own path holds neither * nor ?.
        const std::string why = refused.find_first_of("*?") == std::string::npos
                                    ? " is the same file as the Orvane save " + save
                                    : " is a pattern, not a file name: it holds * or ?";
        // After a refusal the chooser proposes the default name again, unlike after a failed
        // write, where it proposes the name that was typed.
        expected.push_back(SaveChooser);
        expected.push_back("<message " + refused + why +
                           ". Choose another file for the Selmark save.>");
    }
    expected = Concat(expected,
                      {SaveChooser, "Saving file...", "File saved successfully!", "<cursor idle>"});
    ASSERT_GE(m_ui.m_events.size(), expected.size());
    // With the hard link there are five refusals, so the tail is 2 + 5 * 2 + 4 = 16 entries long;
    // without it, 14.
    const std::vector<std::string> tail(m_ui.m_events.end() - std::ssize(expected),
                                        m_ui.m_events.end());
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(std::count(m_ui.m_events.begin(), m_ui.m_events.end(), "Converting file..."), 1);
    // The refused names all lead to this file or to a pattern, so its bytes must still equal the
    // fixture's.
    EXPECT_EQ(ReadWholeFile(save), ReadWholeFile(m_save));
    EXPECT_TRUE(ReadWholeFile(OutputPath()).starts_with("#" + OutputPath() + "\n"));
}

// A job cancelled while it loads, converts or saves stops at its next step: it
// says so and nothing else, writes nothing, and an existing target keeps its bytes.
TEST_F(ConversionJob, ACancelledJobStopsAtItsNextStepAndWritesNothing)
{
    // Cancels when the job reports the line that starts the stage.
    class CCancellingInterface : public CRecordedInterface
    {
    public:
        CCancellingInterface(const std::atomic<bool>& busy, CProgress& progress)
            : CRecordedInterface(busy), m_progress(progress)
        {
        }
        void AddLine(const std::string& line) override
        {
            // Records the line before cancelling, so the log holds the line that set off the
            // cancel and the test can look at what comes after it.
            CRecordedInterface::AddLine(line);
            // An empty text would match every line, so the test sets it before the job starts.
            if (line.starts_with(m_cancelAt))
                m_progress.Cancel();
        }
        std::string m_cancelAt;

    private:
        CProgress& m_progress;
    };

    const std::string before = "an existing file\n";
    // The first entry is only the start of a line, since a path follows it; the other two are
    // complete lines.
    for (const std::string stage : {"Loading ", "Converting file...", "Saving file..."})
    {
        SCOPED_TRACE(stage);
        // A new object for each stage, so that one round's cancel cannot reach the next.
        CProgress progress;
        CCancellingInterface ui(m_busy, progress);
        ui.m_cancelAt = stage;
        ui.m_openAnswer = m_save;
        ui.m_saveAnswers = {m_folder.WriteFile("out.rvg", before)};
        // Calls the job directly, because the fixture's Run has no way to pass the progress object
        // that carries the cancel.
        EXPECT_EQ(RunConversionJob(m_setup, ui, 1, m_busy, {nullptr, TreesFreed, &progress}),
                  ResultCancelled);
        const auto at = std::ranges::find_if(ui.m_events, [&](const std::string& event)
                                             { return event.starts_with(stage); });
        // Must be fatal: with no match, the step past the found entry below would go beyond the
        // end of the log.
        ASSERT_NE(at, ui.m_events.end());
        EXPECT_EQ(std::vector<std::string>(at + 1, ui.m_events.end()),
                  (std::vector<std::string>{"Conversion cancelled.", "<cursor idle>"}));
        EXPECT_EQ(ReadWholeFile(OutputPath()), before);
        // No temporary file is left beside it either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// While the user reads a box or chooses the target nothing runs, so no
// progress of the step before is shown over it: every way a job asks the user
// finds its progress ended.
TEST_F(ConversionJob, NoProgressIsShownWhileTheUserIsAsked)
{
    // Records the stage the progress is at whenever the user is asked.
    class CStageRecordingInterface : public CRecordedInterface
    {
    public:
        CStageRecordingInterface(const std::atomic<bool>& busy, const CProgress& progress)
            : CRecordedInterface(busy), m_progress(progress)
        {
        }
        void ShowMessage(const std::string& text) override
        {
            // Reads the stage before passing the call on, at the moment the box would appear on
            // the screen.
            m_stages.push_back(m_progress.Read().stage);
            CRecordedInterface::ShowMessage(text);
        }
        // The open chooser is not overridden, so it adds no stage and is not part of the counts in
        // the cases below.
        std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override
        {
            m_stages.push_back(m_progress.Read().stage);
            return CRecordedInterface::ChooseSaveFile(choice);
        }
        std::vector<CProgress::Stage> m_stages;

    private:
        const CProgress& m_progress;
    };

    const std::string whole = ReadWholeFile(m_save);
    const std::filesystem::path folder = m_folder.Path() / "taken";
    std::filesystem::create_directory(folder);
    struct Case
    {
        const char* what;
        std::string save;
        std::vector<std::string> targets;
        JobResult result;
        // The boxes and choosers the job shows.
        std::size_t asked;
    };
    // All saves are written before the first case runs, hence the different file names: a second
    // use of in.rvg would replace the first. The failed save is asked three times: the chooser,
    // the box with the reason, and the chooser again, which cancels. The damaged save is the first
    // half of the fixture; it is still saved, with one box besides the chooser.
    const Case cases[] = {
        {"no such save", (m_folder.Path() / "missing.rvg").string(), {}, ResultLoadFailed, 1},
        {"conversion errors", WriteSave("name = \"Broken\"\n"), {}, ResultConvertFailed, 1},
        {"exception", m_folder.WriteFile("throws.rvg", "header = { }\n"), {}, ResultException, 1},
        {"failed save", m_save, {folder.string()}, ResultSaveFailed, 3},
        {"damaged save",
         m_folder.WriteFile("cut.rvg", whole.substr(0, whole.size() / 2)),
         {OutputPath()},
         ResultSaved,
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CProgress progress;
        CStageRecordingInterface ui(m_busy, progress);
        ui.m_openAnswer = c.save;
        ui.m_saveAnswers = c.targets;
        EXPECT_EQ(RunConversionJob(m_setup, ui, 1, m_busy, {nullptr, TreesFreed, &progress}),
                  c.result);
        // Checks the number of questions and the stage at each in one go: for the failed save,
        // exactly three entries, all idle.
        EXPECT_EQ(ui.m_stages, std::vector<CProgress::Stage>(c.asked, CProgress::StageIdle));
    }
}
