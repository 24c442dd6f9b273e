#pragma once

#include "app/conversion_job.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/iconbndl.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

// Control ids of the dialog.
enum
{
    IdQuit = 1000,
    IdConvert = 1001,
    IdStatusList = 1005,
    IdIncludePop = 1007,
};

inline constexpr const char* DialogCaption = "Ardenmere  -  File converter";

// The program's one window: it owns the setup data, shows the status list and runs
// each conversion on a worker thread. The job's user-interface operations are the
// dialog's own; the worker hands each of them to the main thread and waits, because
// the toolkit may only be used from there.
class CConverterDlg : public wxDialog, protected CJobInterface
{
public:
    // The setup files come from `dataFolder` when given, else from the folder
    // FindDataFolder finds.
    explicit CConverterDlg(wxWindow* parent, std::optional<std::string> dataFolder = std::nullopt);
    ~CConverterDlg() override;

    CConverterDlg(const CConverterDlg&) = delete;
    CConverterDlg& operator=(const CConverterDlg&) = delete;

    // True from the click on "Convert" until the worker has ended.
    bool IsJobRunning() const { return m_thread.joinable(); }

    // The dialog's own counterparts of the check box's data exchange.
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

protected:
    // The job's operations, always carried out on the main thread.
    void AddLine(const std::string& line) override;
    // Shown among the status lines, as the command line prints them.
    void AddErrorLine(const std::string& line) override { AddLine(line); }
    void ClearStatus() override;
    // The message stays as the list's last lines once its box is closed, so a
    // failed job does not look as if it were still running.
    void ShowMessage(const std::string& text) override;
    // The box itself, with the error icon: every message reports a failure.
    virtual void ShowMessageBox(const std::string& text);
    std::optional<std::string> ChooseOpenFile(const FileChoice& choice) override;
    std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override;
    void RefreshCursor() override;

    // Runs the job on a thread of its own, kept in m_thread. Throws
    // std::system_error when no thread can be started.
    virtual void StartWorker(std::function<void()> job);

private:
    void PlaceControls();
    void EnableButtons(bool enable);
    void RunJob(std::int32_t pop);
    void EndJob();
    std::optional<std::string> ChooseFile(const FileChoice& choice, long style);

    void OnInitDialog(wxInitDialogEvent& event);
    void OnConvert(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSetCursor(wxSetCursorEvent& event);
    void OnPaint(wxPaintEvent& event);
    // The icon the window system shows for the window: in the task bar, and
    // when it is minimised or dragged.
    const wxIconBundle& OnQueryDragIcon() const { return m_hIcon; }
    void OnSelectLine(wxCommandEvent& event);
    // Frees the setup data; the windows go with the dialog.
    void DestroyWindow();

    // Written by the worker, read by the main thread.
    std::atomic<bool> m_busy{false};
    wxListBox m_listBox;
    std::int32_t m_pop = 0;
    wxIconBundle m_hIcon;
    CSetupData m_setup;
    std::thread m_thread;

    wxButton m_convert;
    wxButton m_quit;
    wxCheckBox m_popBox;
    wxStaticText m_version;
    DataFolderChoice m_dataFolder;
    // The wait cursor is up (wxBeginBusyCursor has been called).
    bool m_waitCursor = false;
    // Where the next file chooser starts: the user's home folder at first.
    wxString m_lastFolder;
    // A close that could not be refused while a job ran; carried out when it ends.
    bool m_closeWhenIdle = false;
};
