#pragma once

#include "app/conversion_job.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>

// Control ids of the dialog.
enum
{
    IdQuit = 1000,
    IdConvert = 1001,
    IdReport = 1002,
    IdStatusList = 1005,
    IdIncludePop = 1007,
    IdProgress = 1008,
    // The status list's context menu ("Copy" is wxID_COPY).
    IdCopyAll = 1010,
    // The Data control: the folder in use and the two ways to change it.
    IdData = 1011,
    IdBundledData = 1012,
    IdDataFolder = 1013,
};

inline constexpr const char* DialogCaption = "Ardenmere  -  File converter";
inline constexpr const char* ConvertLabel = "&Convert";
// In place of "Convert" while a job that has run for a while can be stopped.
inline constexpr const char* CancelLabel = "&Cancel";
inline constexpr const char* OpenChooserTitle = "Open the Orvane save to convert";
inline constexpr const char* SaveChooserTitle = "Save the Selmark save as";
inline constexpr const char* ReportChooserTitle = "Save the conversion report as";
inline constexpr const char* DataChooserTitle = "Choose the folder of the seven setup files";
inline constexpr const char* DataLabel = "&Data...";
inline constexpr const char* BundledDataLabel = "&Bundled data";
// What the Data control shows while the setup files come from the bundled folder.
inline constexpr const char* BundledDataName = "Bundled setup data";
inline constexpr const char* PopToolTip =
    "Converts the people of every province into Selmark population groups (POPs). "
    "Unchecked, the Selmark save has no provinces and no POPs.";

// Where the dialog keeps what it remembers between runs, in the application's
// wxConfigBase (the program sets one; without one nothing is kept).
namespace SettingsKey
{
inline constexpr const char* WindowX = "/Window/X";
inline constexpr const char* WindowY = "/Window/Y";
inline constexpr const char* WindowWidth = "/Window/Width";
inline constexpr const char* WindowHeight = "/Window/Height";
inline constexpr const char* WindowMaximized = "/Window/Maximized";
inline constexpr const char* OpenFolder = "/Folders/Open";
inline constexpr const char* SaveFolder = "/Folders/Save";
inline constexpr const char* IncludePop = "/Conversion/IncludePop";
// The folder chosen with "Data..."; none while the bundled data is used.
inline constexpr const char* DataFolder = "/Data/Folder";
} // namespace SettingsKey

// The user's settings store for the program (the platform's: a file in the
// user's configuration folder, created when missing, or the registry on
// Windows), to be set as the application's.
std::unique_ptr<wxConfigBase> OpenUserSettings();
// Writes the settings out. A store that cannot be written is skipped with a
// line on standard error, never a message box: nothing depends on it.
void FlushSettings(wxConfigBase& settings);

// The program's one window: it owns the setup data, shows the status list and runs
// each conversion on a worker thread. The job's user-interface operations are the
// dialog's own; the worker hands each of them to the main thread and waits, because
// the toolkit may only be used from there.
class CConverterDlg : public wxDialog, protected CJobInterface
{
public:
    // The setup files come from `dataFolder` when given (for this run only),
    // else from the folder last chosen with "Data...", else from the bundled
    // folder FindDataFolder finds.
    explicit CConverterDlg(wxWindow* parent, std::optional<std::string> dataFolder = std::nullopt);
    ~CConverterDlg() override;

    CConverterDlg(const CConverterDlg&) = delete;
    CConverterDlg& operator=(const CConverterDlg&) = delete;

    // True from the click on "Convert" until the worker has ended.
    bool IsJobRunning() const { return m_thread.joinable(); }
    // Whether the running job shows its progress, with "Cancel" in place of
    // "Convert": once it has loaded, converted or saved for about half a second.
    bool IsShowingProgress() const { return m_showingProgress; }

    // Converts the save once the setup data has loaded, as if it had been
    // chosen in the open chooser (the program's argument).
    void ConvertAtStart(std::string save) { m_startSave = std::move(save); }

    // The dialog's own counterparts of the check box's data exchange.
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    // Keeps the window's size and place for the next run before the dialog ends.
    void EndModal(int code) override;

protected:
    // The job's operations, always carried out on the main thread.
    void AddLine(const std::string& line) override;
    // Shown among the status lines, as the command line prints them.
    void AddErrorLine(const std::string& line) override { AddLine(line); }
    void ClearStatus() override;
    // The message stays as the list's last lines once its box is closed, so a
    // failed job does not look as if it were still running.
    void ShowMessage(const std::string& text) override;
    // The list gets the failure's first line, unless it ends with the failure's
    // lines already; the box tells the whole failure.
    void ShowFailure(const FailureMessage& failure) override;
    // The warnings become the list's last lines, after the lines of the saved job.
    void ShowDamagedFiles(const std::vector<DamagedFile>& files) override;
    std::string ErrorListHint() const override { return "Report... lists them"; }
    // The box itself, with the error icon: every message reports a failure.
    virtual void ShowMessageBox(const std::string& text);
    // A box with the warning icon: the job went on, but the user must know.
    virtual void ShowWarningBox(const std::string& text);
    std::optional<std::string> ChooseOpenFile(const FileChoice& choice) override;
    std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override;
    void RefreshCursor() override;

    // Shows a file chooser with the toolkit's wxFileDialog; the path chosen, or
    // nothing when the user cancels.
    virtual std::optional<wxString> ShowChooser(const wxString& title, const wxString& folder,
                                                const wxString& name, const wxString& filter,
                                                long style);

    // Shows the toolkit's folder chooser; the folder chosen, or nothing when the
    // user cancels.
    virtual std::optional<wxString> ShowFolderChooser(const wxString& title,
                                                      const wxString& folder);

    // Runs the job on a thread of its own, kept in m_thread. Throws
    // std::system_error when no thread can be started.
    virtual void StartWorker(std::function<void()> job);

private:
    // A control's place in the layout, and the edges of the window it keeps its
    // distance to when the window is resized; one that keeps both stretches.
    struct Anchored
    {
        wxWindow* control;
        wxRect place;
        bool left, top, right, bottom;
    };

    void PlaceControls();
    // The steps of PlaceControls: the rows below the Data buttons moved down
    // as far as the buttons need, the folder in use placed beside them, and
    // the layout kept as the smallest size with each control's anchors.
    void PlaceBelowDataButtons();
    void PlaceDataFolderText();
    void KeepLayoutAsSmallest();
    void RestoreWindow();
    void KeepWindow();
    void EnableButtons(bool enable);
    // The box (an error's, or a warning's) once the window is up on the
    // screen, centred on it.
    void ShowBoxOverWindow(const std::string& text, bool warning);
    // Shows how far the running job has come once it has run for a while, and
    // hides it while the job waits on the user.
    void UpdateProgress();
    void ShowProgress(bool show);
    // Starts a conversion of the given save, or of one the open chooser asks for.
    void StartJob(std::optional<std::string> save);
    // The Data folder is named as the Data control shows it and by its path.
    void RunJob(std::int32_t pop, const std::optional<std::string>& save,
                const std::string& dataName, const std::string& dataPath);
    void EndJob();
    std::optional<std::string> ChooseFile(const FileChoice& choice, long style, const char* title,
                                          wxString& folder, const char* settingsKey);
    void CopyLines(bool all);
    // The list's last lines are these.
    bool ListEndsWith(const std::vector<std::string>& lines) const;
    bool DropFiles(const wxArrayString& files);
    void SaveReportAs();
    // Loads the setup files of `folder` (the bundled ones when none), with
    // their status lines and, for a folder of the user's, the findings of its
    // check. Only once all seven have loaded do they replace the data in use,
    // so a folder that fails leaves it whole.
    bool LoadSetup(const std::optional<std::string>& folder, const SetupFailureText& failure);
    // At start-up: the folder given, else the one remembered, else the bundled one.
    bool LoadStartSetup();
    void ChooseDataFolder();
    void UseBundledData();
    // The folder in use as the Data control shows it.
    std::string DataName() const;
    void ShowDataFolder();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnConvert(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSetCursor(wxSetCursorEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnListKey(wxKeyEvent& event);
    void OnListMenu(wxContextMenuEvent& event);
    void OnReport(wxCommandEvent& event);
    // The icon the window system shows for the window: in the task bar, and
    // when it is minimised or dragged.
    const wxIconBundle& OnQueryDragIcon() const { return m_hIcon; }
    // Frees the setup data; the windows go with the dialog.
    void DestroyWindow();

    // Written by the worker, read by the main thread.
    std::atomic<bool> m_busy{false};
    wxListBox m_listBox;
    std::int32_t m_pop = 0;
    wxIconBundle m_hIcon;
    // The setup data in use; none before the first load.
    std::unique_ptr<CSetupData> m_setup;
    std::thread m_thread;

    wxButton m_convert;
    wxButton m_quit;
    wxButton m_report;
    wxCheckBox m_popBox;
    wxStaticText m_version;
    wxGauge m_gauge;
    wxButton m_data;
    wxButton m_bundledData;
    wxStaticText m_dataFolderText;
    // Where the setup data in use came from, and the folder of the user's it
    // is (absolute), nothing while it is the bundled data.
    DataFolderChoice m_dataFolder;
    std::optional<std::string> m_chosenFolder;
    // The folder given to the program, before it has been loaded.
    std::optional<std::string> m_givenFolder;
    // Where the folder chooser starts: the folder last chosen.
    wxString m_dataChooserFolder;
    // The wait cursor is up (wxBeginBusyCursor has been called).
    bool m_waitCursor = false;
    // Where each chooser starts: the folder it was last left in.
    wxString m_openFolder;
    wxString m_saveFolder;
    // The layout at the smallest size, and how each control follows a resize.
    wxSize m_layoutClient;
    std::array<Anchored, 10> m_anchors{};

    // The report of the last job that ran its conversion to the end, the save it
    // read and the file it wrote (empty when it wrote none). Written by the
    // worker, read once it has been joined.
    std::string m_reportText;
    std::string m_reportSave;
    std::string m_reportTarget;
    std::optional<std::string> m_startSave;
    // The save the running job converts, and the last target chosen for it:
    // the save chooser opens beside the save, and asked again, where it was left.
    wxString m_jobSave;
    wxString m_jobTarget;
    // The running job's progress, read on a timer; since when it has been
    // loading, converting or saving without a pause.
    std::unique_ptr<CProgress> m_progress;
    wxTimer m_progressTimer;
    std::optional<std::chrono::steady_clock::time_point> m_workingSince;
    bool m_showingProgress = false;
    // The window has been painted once: it is up on the screen.
    bool m_painted = false;
    // The setup data is loading, before the window is up; the message of a
    // failure waits for it.
    bool m_initialising = false;
    std::optional<std::string> m_startUpMessage;
    // The report window while it is open.
    wxWindow* m_reportWindow = nullptr;
    // A close that could not be refused while a job ran; carried out when it ends.
    bool m_closeWhenIdle = false;
};
