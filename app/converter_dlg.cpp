#include "app/converter_dlg.h"

#include "app/icons/ardenmere_16.xpm"
#include "app/icons/ardenmere_32.xpm"
#include "app/icons/ardenmere_48.xpm"
#include "app/report_dlg.h"
#include "convert/conversion_report.h"
#include "convert/data_check.h"
#include "script/file_path.h"
#include "script/whole_file.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>
#include <vector>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/config.h>
#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

namespace
{
// The dialog's layout in dialog units: x, y, width, height.
struct Place
{
    int x, y, width, height;
};
constexpr Place DialogSize{0, 0, 274, 190};
constexpr Place DataPlace{7, 4, 50, 14};
constexpr Place BundledDataPlace{62, 4, 50, 14};
constexpr Place DataFolderPlace{117, 7, 103, 8};
constexpr Place ConvertPlace{7, 169, 50, 14};
constexpr Place ReportPlace{62, 169, 50, 14};
constexpr Place GaugePlace{117, 170, 95, 12};
constexpr Place QuitPlace{217, 169, 50, 14};
constexpr Place ListPlace{7, 23, 260, 130};
constexpr Place PopPlace{7, 156, 94, 10};
constexpr Place VersionPlace{225, 7, 42, 8};
// Between the Data control's row and the list, and between its parts.
constexpr int DataGap = 5;

// What to do when a folder's setup data could not be loaded.
constexpr const char* ChooseDataAdvice =
    "Choose a folder that holds all seven setup files with \"Data...\".";

// The title of message boxes: the program's name.
constexpr const char* MessageCaption = "Ardenmere";

// A job shows its progress once it has worked this long without a pause.
constexpr std::chrono::milliseconds ProgressDelay{500};
constexpr int ProgressTick = 100;
constexpr int GaugeRange = 1000;
// How long a message box waits for its window to come up at start-up.
constexpr std::chrono::seconds WindowUpWait{3};

// The focused control is marked from the start, not only once a key has been
// pressed, so that a player can see that Enter converts.
void ShowFocusAlways(wxTopLevelWindow& window)
{
#ifdef __WXGTK__
    // Looked up in the toolkit's own GTK, which the program does not link itself.
    using SetFocusVisible = void (*)(void*, int);
    if (const auto set =
            reinterpret_cast<SetFocusVisible>(dlsym(RTLD_DEFAULT, "gtk_window_set_focus_visible")))
        set(window.GetHandle(), 1);
#elif defined(__WXMSW__)
    SendMessageW(window.GetHWND(), WM_CHANGEUISTATE,
                 MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
#else
    static_cast<void>(window);
#endif
}

// Status lines and messages carry bytes from the files (a path, an unexpected
// character); what is not UTF-8 is shown as Latin-1 rather than as an empty line.
wxString ToDisplay(const std::string& text)
{
    const wxString utf8 = wxString::FromUTF8(text.data(), text.size());
    if (!utf8.empty() || text.empty())
        return utf8;
    return wxString(text.data(), wxConvISO8859_1, text.size());
}

// Where a chooser starts before the user has left it anywhere.
wxString DefaultFolder()
{
#ifdef __WXMSW__
    return wxStandardPaths::Get().GetDocumentsDir();
#else
    return wxGetHomeDir();
#endif
}

// The chooser's "description|pattern|..." pairs with patterns that match any
// letter case, as the patterns of a Windows chooser do: "*.rvg" takes GAME.RVG.
wxString AnyCasePatterns(const wxString& filter)
{
#ifdef __WXMSW__
    return filter;
#else
    wxString result;
    bool pattern = false;
    for (const wxUniChar c : filter)
    {
        if (c == '|')
            pattern = !pattern;
        if (pattern && wxIsalpha(c) && wxTolower(c) != wxToupper(c))
            result << '[' << wxUniChar(wxTolower(c)) << wxUniChar(wxToupper(c)) << ']';
        else
            result << c;
    }
    return result;
#endif
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(FilePath(path), error);
    return error ? path : FileName(absolute);
}

// Lifts the wait cursor while a chooser or a message box is open, so the user can
// point at it, and puts it back afterwards.
class CCursorLift
{
public:
    explicit CCursorLift(bool waitCursor) : m_lifted(waitCursor)
    {
        if (m_lifted)
            wxEndBusyCursor();
    }
    ~CCursorLift()
    {
        if (m_lifted)
            wxBeginBusyCursor();
    }
    CCursorLift(const CCursorLift&) = delete;
    CCursorLift& operator=(const CCursorLift&) = delete;

private:
    bool m_lifted;
};

// Hands the files dropped on the window to the dialog.
class CFileDrop : public wxFileDropTarget
{
public:
    explicit CFileDrop(std::function<bool(const wxArrayString&)> drop) : m_drop(std::move(drop)) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override
    {
        return m_drop(files);
    }

private:
    std::function<bool(const wxArrayString&)> m_drop;
};

// The job's view of the dialog from the worker: each operation is queued to the
// main thread, and the worker waits until it has been carried out there. An
// exception thrown there is thrown again here, so the job sees it as its own.
// A save given beforehand answers the open chooser without asking; the paths
// the job was given are kept.
class CMainThreadRelay : public CJobInterface
{
public:
    CMainThreadRelay(wxEvtHandler& mainThread, CJobInterface& target,
                     std::optional<std::string> givenSave)
        : m_mainThread(mainThread), m_target(target), m_givenSave(std::move(givenSave))
    {
    }

    // The save the job read and the file it was to write; empty before it asked.
    const std::string& SavePath() const { return m_savePath; }
    const std::string& TargetPath() const { return m_targetPath; }

    void AddLine(const std::string& line) override
    {
        Call([&] { m_target.AddLine(line); });
    }
    void AddErrorLine(const std::string& line) override
    {
        Call([&] { m_target.AddErrorLine(line); });
    }
    void ClearStatus() override
    {
        Call([&] { m_target.ClearStatus(); });
    }
    void ShowMessage(const std::string& text) override
    {
        Call([&] { m_target.ShowMessage(text); });
    }
    void ShowFailure(const FailureMessage& failure) override
    {
        Call([&] { m_target.ShowFailure(failure); });
    }
    // Kept for the dialog to show once the job's last lines are in the list.
    void ShowDamagedFiles(const std::vector<DamagedFile>& files) override { m_damaged = files; }
    std::string ErrorListHint() const override { return m_target.ErrorListHint(); }
    std::optional<std::string> ChooseOpenFile(const FileChoice& choice) override
    {
        std::optional<std::string> path = std::exchange(m_givenSave, std::nullopt);
        if (!path)
            Call([&] { path = m_target.ChooseOpenFile(choice); });
        m_savePath = path.value_or("");
        return path;
    }
    std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override
    {
        std::optional<std::string> path;
        Call([&] { path = m_target.ChooseSaveFile(choice); });
        m_targetPath = path.value_or("");
        return path;
    }
    void RefreshCursor() override
    {
        Call([&] { m_target.RefreshCursor(); });
    }

    // The files the saved job warned of; empty when none.
    const std::vector<DamagedFile>& Damaged() const { return m_damaged; }

    template <typename Operation> void Call(Operation operation)
    {
        std::promise<void> done;
        std::future<void> result = done.get_future();
        m_mainThread.CallAfter(
            [&]
            {
                try
                {
                    operation();
                    done.set_value();
                }
                catch (...)
                {
                    done.set_exception(std::current_exception());
                }
            });
        result.get();
    }

private:
    wxEvtHandler& m_mainThread;
    CJobInterface& m_target;
    std::optional<std::string> m_givenSave;
    std::string m_savePath;
    std::string m_targetPath;
    std::vector<DamagedFile> m_damaged;
};
} // namespace

std::unique_ptr<wxConfigBase> OpenUserSettings()
{
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
#ifndef __WXMSW__
    // A new user has no configuration folder yet.
    const wxFileName file(wxFileConfig::GetLocalFileName(wxTheApp->GetAppName()));
    if (!file.DirExists())
    {
        const wxLogNull quiet;
        file.Mkdir(wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
#endif
    return std::make_unique<wxConfig>(wxTheApp->GetAppName());
}

void FlushSettings(wxConfigBase& settings)
{
    bool flushed = false;
    {
        const wxLogNull quiet;
        flushed = settings.Flush();
    }
    if (flushed)
        return;
#ifdef __WXMSW__
    const wxString where = "the registry";
#else
    const wxString where = wxFileConfig::GetLocalFileName(wxTheApp->GetAppName());
#endif
    std::fprintf(stderr, "ardenmere: the settings could not be written to %s; they are not kept\n",
                 static_cast<const char*>(where.utf8_str()));
}

CConverterDlg::CConverterDlg(wxWindow* parent, std::optional<std::string> dataFolder)
    : m_givenFolder(std::move(dataFolder)), m_progressTimer(this)
{
    constexpr long style =
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX;
#ifdef __WXGTK__
    // The program's one window is a normal window, not a dialog one: a window
    // manager that follows the window's type offers a dialog neither maximise
    // nor minimise.
    SetExtraStyle(GetExtraStyle() & ~wxTOPLEVEL_EX_DIALOG);
    wxTopLevelWindow::Create(parent, wxID_ANY, DialogCaption, wxDefaultPosition, wxDefaultSize,
                             style | wxTAB_TRAVERSAL);
#else
    Create(parent, wxID_ANY, DialogCaption, wxDefaultPosition, wxDefaultSize, style);
#endif
    m_hIcon.AddIcon(wxIcon(ardenmere_16_xpm));
    m_hIcon.AddIcon(wxIcon(ardenmere_32_xpm));
    m_hIcon.AddIcon(wxIcon(ardenmere_48_xpm));

    // Created first, so that Tab reaches them first, as they stand first.
    m_data.Create(this, IdData, DataLabel);
    m_bundledData.Create(this, IdBundledData, BundledDataLabel);
    m_dataFolderText.Create(this, IdDataFolder, BundledDataName, wxDefaultPosition, wxDefaultSize,
                            wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    m_bundledData.Disable();
    m_version.Create(this, wxID_ANY, wxString::Format("Version: %s", ProgramVersion));
    m_listBox.Create(this, IdStatusList, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                     wxLB_EXTENDED | wxLB_ALWAYS_SB | wxLB_HSCROLL);
    m_popBox.Create(this, IdIncludePop, "&Include POP conversion");
    m_popBox.SetToolTip(PopToolTip);
    m_convert.Create(this, IdConvert, ConvertLabel);
    m_report.Create(this, IdReport, "&Report...");
    m_gauge.Create(this, IdProgress, GaugeRange, wxDefaultPosition, wxDefaultSize,
                   wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_gauge.Hide();
    m_quit.Create(this, IdQuit, "&Quit");
    m_convert.SetDefault();
    // Enabled once a conversion has run to its end.
    m_report.Disable();
    // Escape acts as "Quit", so it does nothing while "Quit" is disabled.
    SetEscapeId(IdQuit);
    SetAffirmativeId(IdConvert);
    PlaceControls();
    RestoreWindow();

    Bind(wxEVT_INIT_DIALOG, &CConverterDlg::OnInitDialog, this);
    Bind(wxEVT_PAINT, &CConverterDlg::OnPaint, this);
    Bind(wxEVT_BUTTON, &CConverterDlg::OnQuit, this, IdQuit);
    Bind(wxEVT_BUTTON, &CConverterDlg::OnConvert, this, IdConvert);
    Bind(wxEVT_SET_CURSOR, &CConverterDlg::OnSetCursor, this);
    Bind(wxEVT_CLOSE_WINDOW, &CConverterDlg::OnClose, this);
    SetDropTarget(new CFileDrop([this](const wxArrayString& files) { return DropFiles(files); }));
    Bind(wxEVT_SIZE, &CConverterDlg::OnSize, this);
    Bind(wxEVT_BUTTON, &CConverterDlg::OnReport, this, IdReport);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { ChooseDataFolder(); }, IdData);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { UseBundledData(); }, IdBundledData);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateProgress(); });
    m_listBox.Bind(wxEVT_KEY_DOWN, &CConverterDlg::OnListKey, this);
    m_listBox.Bind(wxEVT_CONTEXT_MENU, &CConverterDlg::OnListMenu, this);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { CopyLines(false); }, wxID_COPY);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { CopyLines(true); }, IdCopyAll);
    m_popBox.Bind(wxEVT_CHECKBOX,
                  [](wxCommandEvent& event)
                  {
                      if (wxConfigBase* settings = wxConfigBase::Get(false))
                          settings->Write(SettingsKey::IncludePop, event.IsChecked());
                      event.Skip();
                  });
}

CConverterDlg::~CConverterDlg()
{
    // A close is refused while a job runs, so the worker has ended by now.
    if (m_thread.joinable())
        m_thread.join();
    if (m_waitCursor)
        wxEndBusyCursor();
    DestroyWindow();
}

void CConverterDlg::PlaceControls()
{
    // Each control sits where the layout puts it, and is at least that large; a
    // font that needs more room makes the control larger rather than clip its text.
    const auto place = [this](wxWindow& control, const Place& at)
    {
        const wxPoint position = ConvertDialogToPixels(wxPoint(at.x, at.y));
        const wxSize layoutSize = ConvertDialogToPixels(wxSize(at.width, at.height));
        const wxSize best = control.GetBestSize();
        control.SetSize(position.x, position.y, std::max(layoutSize.x, best.x),
                        std::max(layoutSize.y, best.y));
    };
    place(m_listBox, ListPlace);
    place(m_popBox, PopPlace);
    place(m_convert, ConvertPlace);
    place(m_report, ReportPlace);
    place(m_gauge, GaugePlace);
    place(m_quit, QuitPlace);
    place(m_version, VersionPlace);
    place(m_data, DataPlace);
    place(m_bundledData, BundledDataPlace);
    PlaceBelowDataButtons();

    // The version stands above the list, however tall its font makes it.
    const wxRect version = m_version.GetRect();
    m_version.Move(version.x,
                   std::max(0, std::min(version.y, m_listBox.GetRect().y - version.height - 1)));
    // "Quit" and the version keep their right edge at the list's right edge.
    const int right = m_listBox.GetRect().GetRight();
    for (wxWindow* control : {static_cast<wxWindow*>(&m_quit), static_cast<wxWindow*>(&m_version)})
    {
        const wxRect rect = control->GetRect();
        control->Move(std::min(rect.x, right - rect.width + 1), rect.y);
    }
    PlaceDataFolderText();
    KeepLayoutAsSmallest();
    Centre();
}

void CConverterDlg::PlaceBelowDataButtons()
{
    // The Data control's buttons stand side by side above the list, however
    // large their labels make them; the list and all below it make room.
    const int gap = ConvertDialogToPixels(wxSize(DataGap, 0)).x;
    m_bundledData.Move(std::max(m_bundledData.GetRect().x, m_data.GetRect().GetRight() + 1 + gap),
                       m_bundledData.GetRect().y);
    const int below = std::max(m_data.GetRect().GetBottom(), m_bundledData.GetRect().GetBottom()) +
                      1 + ConvertDialogToPixels(wxSize(0, DataGap)).y - m_listBox.GetRect().y;
    if (below <= 0)
        return;
    for (wxWindow* control : {static_cast<wxWindow*>(&m_listBox), static_cast<wxWindow*>(&m_popBox),
                              static_cast<wxWindow*>(&m_convert), static_cast<wxWindow*>(&m_report),
                              static_cast<wxWindow*>(&m_gauge), static_cast<wxWindow*>(&m_quit)})
        control->Move(control->GetRect().x, control->GetRect().y + below);
}

void CConverterDlg::PlaceDataFolderText()
{
    // The folder in use fills the row between the buttons and the version,
    // centred on the buttons; a long path is shortened in its middle.
    const int gap = ConvertDialogToPixels(wxSize(DataGap, 0)).x;
    const wxRect button = m_bundledData.GetRect();
    const int x = std::max(ConvertDialogToPixels(wxPoint(DataFolderPlace.x, 0)).x,
                           button.GetRight() + 1 + gap);
    const int least = ConvertDialogToPixels(wxSize(DataFolderPlace.width, 0)).x / 2;
    const int width = std::max(least, m_version.GetRect().x - gap - x);
    const int height = std::max(ConvertDialogToPixels(wxSize(0, DataFolderPlace.height)).y,
                                m_dataFolderText.GetCharHeight());
    m_dataFolderText.SetSize(x, button.y + (button.height - height) / 2, width, height);
}

void CConverterDlg::KeepLayoutAsSmallest()
{
    wxSize client = ConvertDialogToPixels(wxSize(DialogSize.width, DialogSize.height));
    const int margin = ConvertDialogToPixels(wxSize(ListPlace.x, 0)).x;
    for (const wxWindow* control : GetChildren())
    {
        const wxRect rect = control->GetRect();
        client.x = std::max(client.x, rect.GetRight() + 1 + margin);
        client.y = std::max(client.y, rect.GetBottom() + 1 + margin);
    }
    SetClientSize(client);
    // The layout is the smallest the window gets; beyond it the list grows and
    // the controls keep their distance to the edges next to them.
    SetMinSize(GetSize());
    m_layoutClient = client;
    m_anchors = {{
        {&m_listBox, m_listBox.GetRect(), true, true, true, true},
        {&m_popBox, m_popBox.GetRect(), true, false, false, true},
        {&m_convert, m_convert.GetRect(), true, false, false, true},
        {&m_report, m_report.GetRect(), true, false, false, true},
        {&m_gauge, m_gauge.GetRect(), true, false, true, true},
        {&m_quit, m_quit.GetRect(), false, false, true, true},
        {&m_version, m_version.GetRect(), false, true, true, false},
        {&m_data, m_data.GetRect(), true, true, false, false},
        {&m_bundledData, m_bundledData.GetRect(), true, true, false, false},
        {&m_dataFolderText, m_dataFolderText.GetRect(), true, true, true, false},
    }};
}

void CConverterDlg::OnSize(wxSizeEvent& event)
{
    const wxSize client = GetClientSize();
    const int dx = std::max(0, client.x - m_layoutClient.x);
    const int dy = std::max(0, client.y - m_layoutClient.y);
    for (const Anchored& anchor : m_anchors)
    {
        if (!anchor.control)
            continue;
        wxRect rect = anchor.place;
        if (anchor.left && anchor.right)
            rect.width += dx;
        else if (anchor.right)
            rect.x += dx;
        if (anchor.top && anchor.bottom)
            rect.height += dy;
        else if (anchor.bottom)
            rect.y += dy;
        anchor.control->SetSize(rect);
    }
    // Some window systems leave a moved check box blank until it is clicked.
    m_popBox.Refresh();
    event.Skip();
}

void CConverterDlg::RestoreWindow()
{
    const wxConfigBase* const settings = wxConfigBase::Get(false);
    if (!settings)
        return;
    m_openFolder = settings->Read(SettingsKey::OpenFolder, wxString());
    m_saveFolder = settings->Read(SettingsKey::SaveFolder, wxString());

    long width = 0, height = 0, x = 0, y = 0;
    if (settings->Read(SettingsKey::WindowWidth, &width) &&
        settings->Read(SettingsKey::WindowHeight, &height))
    {
        const wxSize least = GetMinSize();
        const wxSize size(std::max(static_cast<int>(width), least.x),
                          std::max(static_cast<int>(height), least.y));
        // Only where a display still shows the top of the window, so that a
        // display since removed cannot hide it.
        const bool placed = settings->Read(SettingsKey::WindowX, &x) &&
                            settings->Read(SettingsKey::WindowY, &y) &&
                            wxDisplay::GetFromPoint(wxPoint(x + size.x / 2, y + 8)) != wxNOT_FOUND;
        if (placed)
            SetSize(static_cast<int>(x), static_cast<int>(y), size.x, size.y);
        else
        {
            SetSize(size);
            Centre();
        }
    }
    if (settings->ReadBool(SettingsKey::WindowMaximized, false))
        Maximize();
}

void CConverterDlg::KeepWindow()
{
    wxConfigBase* const settings = wxConfigBase::Get(false);
    if (!settings)
        return;
    settings->Write(SettingsKey::WindowMaximized, IsMaximized());
    // A maximised or minimised window keeps the place it had before.
    if (!IsMaximized() && !IsIconized())
    {
        const wxRect rect = GetRect();
        settings->Write(SettingsKey::WindowX, rect.x);
        settings->Write(SettingsKey::WindowY, rect.y);
        settings->Write(SettingsKey::WindowWidth, rect.width);
        settings->Write(SettingsKey::WindowHeight, rect.height);
    }
    FlushSettings(*settings);
}

void CConverterDlg::EndModal(int code)
{
    KeepWindow();
    wxDialog::EndModal(code);
}

bool CConverterDlg::TransferDataToWindow()
{
    m_popBox.SetValue(m_pop != 0);
    return true;
}

bool CConverterDlg::TransferDataFromWindow()
{
    m_pop = m_popBox.GetValue() ? 1 : 0;
    return true;
}

void CConverterDlg::OnInitDialog(wxInitDialogEvent&)
{
    SetIcons(OnQueryDragIcon());
    m_initialising = true;
    const bool loaded = LoadStartSetup();
    m_initialising = false;
    // Shown once the dialog runs, over its window. Without setup data the
    // dialog ends once its box has been seen, and the program with it.
    if (!loaded || m_startUpMessage)
    {
        CallAfter(
            [this, loaded]
            {
                if (const std::optional<std::string> message =
                        std::exchange(m_startUpMessage, std::nullopt))
                    ShowBoxOverWindow(*message, false);
                if (!loaded)
                    EndDialog(wxID_ABORT);
            });
    }
    if (!loaded)
        return;
    m_busy = false;
    // Checked unless the user left it unchecked last time.
    const wxConfigBase* const settings = wxConfigBase::Get(false);
    m_pop = !settings || settings->ReadBool(SettingsKey::IncludePop, true) ? 1 : 0;
    TransferDataToWindow();
    // Enter converts at every start, whatever size the window comes up in.
    ShowFocusAlways(*this);
    m_convert.SetFocus();
    if (m_startSave)
        CallAfter([this] { StartJob(std::exchange(m_startSave, std::nullopt)); });
}

bool CConverterDlg::DropFiles(const wxArrayString& files)
{
    // Refused while a job runs, as a click on "Convert" is, and while the report
    // window shows the report that a new job would replace.
    if (IsJobRunning() || !m_convert.IsEnabled() || m_reportWindow)
    {
        wxBell();
        return false;
    }
    // Both after the drop has ended, so that the source is not kept waiting.
    if (files.size() != 1)
    {
        CallAfter([this]
                  { ShowMessageBox("One save at a time is converted: drop a single file."); });
        return false;
    }
    CallAfter([this, save = std::string(files[0].utf8_str())] { StartJob(save); });
    return true;
}

void CConverterDlg::OnConvert(wxCommandEvent&)
{
    // "Cancel" while a job shows its progress.
    if (IsJobRunning())
    {
        if (m_showingProgress && m_progress)
        {
            m_progress->Cancel();
            m_convert.Disable();
        }
        return;
    }
    StartJob(std::nullopt);
}

void CConverterDlg::StartJob(std::optional<std::string> save)
{
    if (IsJobRunning())
        return;
    TransferDataFromWindow();
    EnableButtons(false);
    m_jobSave = save ? wxString::FromUTF8(*save) : wxString();
    m_jobTarget.clear();
    m_progress = std::make_unique<CProgress>();
    m_workingSince.reset();
    m_progressTimer.Start(ProgressTick);
    try
    {
        // The report names the Data folder by its path, the list as the
        // Data control shows it.
        StartWorker([this, pop = m_pop, save = std::move(save), dataName = DataName(),
                     dataPath = FolderPath(m_dataFolder.folder)]
                    { RunJob(pop, save, dataName, dataPath); });
    }
    catch (const std::system_error& error)
    {
        m_progressTimer.Stop();
        EnableButtons(true);
        ShowMessage(std::string("The conversion could not be started: ") + error.what());
    }
}

void CConverterDlg::StartWorker(std::function<void()> job)
{
    m_thread = std::thread(std::move(job));
}

void CConverterDlg::RunJob(std::int32_t pop, const std::optional<std::string>& save,
                           const std::string& dataName, const std::string& dataPath)
{
    CMainThreadRelay relay(*this, *this, save);
    CConversionReport report;
    report.SetDataFolder(dataPath);
    JobResult result = ResultException;
    try
    {
        result =
            RunConversionJob(*m_setup, relay, pop, m_busy, {&report, TreesFreed, m_progress.get()});
        if (result == ResultSaved)
        {
            relay.AddLine("Saved to " + AbsolutePath(relay.TargetPath()));
            // What the save lacks, with the setup data it was converted by,
            // each on a line of its own within the list's width; the report
            // window lists it.
            if (const std::string leftOut = report.LeftOut(); !leftOut.empty())
            {
                relay.AddLine(leftOut);
                relay.AddLine("Data folder: " + dataName);
                relay.AddLine(ErrorListHint());
            }
            // A damaged file is told last, so the list ends with its warning.
            if (!relay.Damaged().empty())
                relay.Call([&] { ShowDamagedFiles(relay.Damaged()); });
        }
    }
    catch (...)
    {
        // Only a failure of the hand-over itself reaches here; the job has ended.
        m_busy = false;
    }
    // Read on the main thread once this thread has been joined.
    m_reportText = report.HasFinished() ? report.Format() : std::string();
    m_reportSave = relay.SavePath();
    m_reportTarget = result == ResultSaved ? relay.TargetPath() : std::string();
    // The last thing the worker does: the main thread joins it there.
    CallAfter(&CConverterDlg::EndJob);
}

void CConverterDlg::EndJob()
{
    if (m_thread.joinable())
        m_thread.join();
    m_progressTimer.Stop();
    ShowProgress(false);
    RefreshCursor();
    EnableButtons(true);
    if (m_closeWhenIdle)
        EndDialog(wxID_CANCEL);
}

void CConverterDlg::EnableButtons(bool enable)
{
    m_quit.Enable(enable);
    m_convert.Enable(enable);
    m_popBox.Enable(enable);
    m_data.Enable(enable);
    m_bundledData.Enable(enable && m_chosenFolder);
    m_report.Enable(enable && !m_reportText.empty());
    // Disabling the focused button leaves the dialog without focus; Enter and
    // Escape work again once "Convert" has it back.
    if (enable)
        m_convert.SetFocus();
}

void CConverterDlg::UpdateProgress()
{
    if (!IsJobRunning() || !m_progress)
        return;
    const CProgress::Snapshot now = m_progress->Read();
    if (now.stage == CProgress::StageIdle)
    {
        m_workingSince.reset();
        ShowProgress(false);
        return;
    }
    const auto time = std::chrono::steady_clock::now();
    if (!m_workingSince)
        m_workingSince = time;
    if (time - *m_workingSince < ProgressDelay)
        return;
    ShowProgress(true);
    if (now.total == 0)
        m_gauge.Pulse();
    else
        m_gauge.SetValue(static_cast<int>(std::min(now.done, now.total) * GaugeRange / now.total));
}

void CConverterDlg::ShowProgress(bool show)
{
    if (show == m_showingProgress)
        return;
    m_showingProgress = show;
    m_gauge.SetValue(0);
    m_gauge.Show(show);
    m_convert.SetLabel(show ? CancelLabel : ConvertLabel);
    m_convert.Enable(show && !m_progress->IsCancelled());
    if (show)
        m_convert.SetFocus();
}

void CConverterDlg::OnQuit(wxCommandEvent&)
{
    if (!IsJobRunning())
        EndDialog(wxID_OK);
}

void CConverterDlg::OnClose(wxCloseEvent& event)
{
    if (!IsJobRunning())
    {
        EndDialog(wxID_CANCEL);
        return;
    }
    // The worker uses the setup data and waits on this window: it must end first.
    if (event.CanVeto())
    {
        event.Veto();
        wxBell();
        return;
    }
    m_closeWhenIdle = true;
}

void CConverterDlg::OnSetCursor(wxSetCursorEvent& event)
{
    if (m_busy)
        event.SetCursor(wxCursor(wxCURSOR_WAIT));
    else
        event.Skip();
}

void CConverterDlg::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    m_painted = true;
    // Where the window system leaves minimised windows to the program, the icon
    // is drawn centred in the client area.
    if (IsIconized())
    {
        const wxIcon icon = m_hIcon.GetIcon(wxSystemSettings::GetMetric(wxSYS_ICON_X, this));
        const wxSize client = GetClientSize();
        dc.DrawIcon(icon, (client.x - icon.GetWidth() + 1) / 2,
                    (client.y - icon.GetHeight() + 1) / 2);
    }
}

void CConverterDlg::OnListKey(wxKeyEvent& event)
{
    if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == 'C')
        CopyLines(false);
    else if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == 'A')
    {
        for (unsigned i = 0; i < m_listBox.GetCount(); ++i)
            m_listBox.Select(static_cast<int>(i));
    }
    else
        event.Skip();
}

void CConverterDlg::OnListMenu(wxContextMenuEvent& event)
{
    wxMenu menu;
    menu.Append(wxID_COPY, "&Copy\tCtrl+C");
    menu.Append(IdCopyAll, "Copy &all");
    wxArrayInt selected;
    menu.Enable(wxID_COPY, m_listBox.GetSelections(selected) > 0);
    menu.Enable(IdCopyAll, m_listBox.GetCount() > 0);
    // Opened with the keyboard (Shift+F10, the menu key), it opens at the list,
    // not wherever the mouse pointer happens to be.
    if (event.GetPosition() == wxDefaultPosition)
        m_listBox.PopupMenu(&menu, m_listBox.FromDIP(wxPoint(8, 8)));
    else
        PopupMenu(&menu);
}

void CConverterDlg::CopyLines(bool all)
{
    wxArrayInt lines;
    if (all)
    {
        for (unsigned i = 0; i < m_listBox.GetCount(); ++i)
            lines.push_back(static_cast<int>(i));
    }
    else
        m_listBox.GetSelections(lines);
    if (lines.empty())
        return;
    // The lines as shown, each ended, so that they paste as lines.
    wxString text;
    for (const int line : lines)
        text << m_listBox.GetString(line) << '\n';
    if (wxTheClipboard->Open())
    {
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
}

void CConverterDlg::OnReport(wxCommandEvent&)
{
    if (IsJobRunning() || m_reportText.empty())
        return;
    CReportDlg report(this, m_reportText, [this] { SaveReportAs(); });
    m_reportWindow = &report;
    report.ShowModal();
    m_reportWindow = nullptr;
}

void CConverterDlg::SaveReportAs()
{
    // Named after the converted file, or the save when none was written, and
    // offered beside it.
    const wxFileName beside(
        wxString::FromUTF8(m_reportTarget.empty() ? m_reportSave : m_reportTarget));
    while (const std::optional<wxString> chosen = ShowChooser(
               ReportChooserTitle, beside.GetPath(), beside.GetName() + " report.txt",
               "Text files (*.txt)|*.txt|All files|*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT))
    {
        const std::string path(chosen->utf8_str());
        if (IsSameFile(path, m_reportSave) ||
            (!m_reportTarget.empty() && IsSameFile(path, m_reportTarget)))
        {
            ShowMessageBox("The report cannot replace the Orvane save or the converted Selmark "
                           "save. Choose another file.");
            continue;
        }
        const auto write = [this](CTextSink& out)
        { return out.Write(m_reportText.data(), m_reportText.size()); };
        const WholeFileResult written = WriteWholeFile(path, write);
        if (written.Written())
            return;
        ShowMessageBox("Could not write the report to " + path +
                       (written.error ? "\nReason: " + written.error.message() : std::string()) +
                       "\nChoose another file or folder for the report.");
    }
}

std::optional<wxString> CConverterDlg::ShowChooser(const wxString& title, const wxString& folder,
                                                   const wxString& name, const wxString& filter,
                                                   long style)
{
    const CCursorLift lift(m_waitCursor);
    wxFileDialog chooser(m_reportWindow ? m_reportWindow : this, title, folder, name, filter,
                         style);
    if (chooser.ShowModal() != wxID_OK)
        return std::nullopt;
    return chooser.GetPath();
}

void CConverterDlg::DestroyWindow()
{
    m_setup.reset();
}

bool CConverterDlg::LoadSetup(const std::optional<std::string>& folder,
                              const SetupFailureText& failure)
{
    const DataFolderChoice data = FindDataFolder(folder);
    auto setup = std::make_unique<CSetupData>();
    if (!setup->Load(data, *this, failure))
        return false;
    // The bundled data is checked by the program's own tests.
    if (folder)
    {
        const std::vector<std::string> findings =
            CheckSetupData(setup->m_provinceMap, setup->m_header, setup->m_countries,
                           setup->m_factories, setup->m_cultures);
        for (const std::string& finding : findings)
            AddLine(finding);
        AddLine("Data check: " + FindingCount(findings.size()));
    }
    m_setup = std::move(setup);
    m_dataFolder = data;
    m_chosenFolder = folder ? std::optional<std::string>(FolderPath(*folder)) : std::nullopt;
    if (m_chosenFolder)
        m_dataChooserFolder = wxString::FromUTF8(*m_chosenFolder);
    ShowDataFolder();
    return true;
}

bool CConverterDlg::LoadStartSetup()
{
    if (m_givenFolder)
        return LoadSetup(m_givenFolder, {});
    wxConfigBase* const settings = wxConfigBase::Get(false);
    const std::string remembered =
        settings ? std::string(settings->Read(SettingsKey::DataFolder, wxString()).utf8_str())
                 : std::string();
    if (!remembered.empty() && !wxDirExists(wxString::FromUTF8(remembered)))
    {
        AddLine("The Data folder " + remembered +
                " is gone; it is forgotten, and the bundled setup data is used.");
        settings->DeleteEntry(SettingsKey::DataFolder);
    }
    else if (!remembered.empty())
    {
        // A folder that fails now may load again once mended: it stays remembered.
        if (LoadSetup(remembered, {"Could not load the setup data of " + remembered +
                                       "; the bundled setup data is used instead",
                                   ChooseDataAdvice}))
            return true;
        // Set off from the bundled data's lines.
        AddLine("");
    }
    return LoadSetup(std::nullopt, {});
}

void CConverterDlg::ChooseDataFolder()
{
    if (IsJobRunning())
        return;
    wxString start = m_dataChooserFolder;
    if (start.empty() || !wxDirExists(start))
        start = DefaultFolder();
    const std::optional<wxString> chosen = ShowFolderChooser(DataChooserTitle, start);
    if (!chosen)
        return;
    m_dataChooserFolder = *chosen;
    const std::string folder(chosen->utf8_str());
    ClearStatus();
    const bool loaded = LoadSetup(folder, {"Could not load the setup data of " + folder +
                                               "; the setup data in use stays: " + DataName(),
                                           ChooseDataAdvice});
    if (!loaded)
        return;
    if (wxConfigBase* settings = wxConfigBase::Get(false))
        settings->Write(SettingsKey::DataFolder, wxString::FromUTF8(*m_chosenFolder));
    m_convert.SetFocus();
}

void CConverterDlg::UseBundledData()
{
    if (IsJobRunning() || !m_chosenFolder)
        return;
    ClearStatus();
    const bool loaded = LoadSetup(std::nullopt, {"Could not load the bundled setup data; the "
                                                 "setup data in use stays: " +
                                                     DataName(),
                                                 ChooseDataAdvice});
    if (!loaded)
        return;
    if (wxConfigBase* settings = wxConfigBase::Get(false))
        settings->DeleteEntry(SettingsKey::DataFolder);
    m_convert.SetFocus();
}

std::string CConverterDlg::DataName() const
{
    return m_chosenFolder.value_or(BundledDataName);
}

void CConverterDlg::ShowDataFolder()
{
    // As text: a path may hold "&", which a label takes for a mnemonic.
    m_dataFolderText.SetLabelText(ToDisplay(DataName()));
    m_dataFolderText.SetToolTip(ToDisplay(FolderPath(m_dataFolder.folder)));
    m_bundledData.Enable(m_chosenFolder.has_value());
}

std::optional<wxString> CConverterDlg::ShowFolderChooser(const wxString& title,
                                                         const wxString& folder)
{
    const CCursorLift lift(m_waitCursor);
    wxDirDialog chooser(this, title, folder, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return std::nullopt;
    return chooser.GetPath();
}

void CConverterDlg::AddLine(const std::string& line)
{
    m_listBox.Append(ToDisplay(line));
    // The newest line stays in view.
    m_listBox.EnsureVisible(static_cast<int>(m_listBox.GetCount()) - 1);
}

void CConverterDlg::ClearStatus()
{
    m_listBox.Clear();
}

void CConverterDlg::ShowMessage(const std::string& text)
{
    // One list line for each line of the text, unless the list ends with them
    // already (a failed save's status lines are its message).
    std::vector<std::string> lines;
    for (std::size_t start = 0;;)
    {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!ListEndsWith(lines))
    {
        for (const std::string& line : lines)
            AddLine(line);
    }
    ShowBoxOverWindow(text, false);
}

void CConverterDlg::ShowBoxOverWindow(const std::string& text, bool warning)
{
    // Before the window is up, its box would stand wherever the system puts
    // boxes without a window: at start-up the box waits for it.
    if (m_initialising)
    {
        m_startUpMessage = text;
        return;
    }
    const auto until = std::chrono::steady_clock::now() + WindowUpWait;
    while (IsShown() && !m_painted && std::chrono::steady_clock::now() < until)
        wxTheApp->Yield(true);
    if (warning)
        ShowWarningBox(text);
    else
        ShowMessageBox(text);
}

bool CConverterDlg::ListEndsWith(const std::vector<std::string>& lines) const
{
    const unsigned count = m_listBox.GetCount();
    if (count < lines.size())
        return false;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (m_listBox.GetString(count - static_cast<unsigned>(lines.size() - i)) !=
            ToDisplay(lines[i]))
            return false;
    }
    return true;
}

void CConverterDlg::ShowFailure(const FailureMessage& failure)
{
    // A failed save's status lines are its headline and reasons already.
    std::vector<std::string> said = {failure.headline};
    said.insert(said.end(), failure.reasons.begin(), failure.reasons.end());
    if (!ListEndsWith(said))
        AddLine(failure.headline);
    ShowBoxOverWindow(FailureText(failure), false);
}

void CConverterDlg::ShowDamagedFiles(const std::vector<DamagedFile>& files)
{
    for (const DamagedFile& file : files)
        AddLine(DamagedFileWarning(file));
    ShowBoxOverWindow(DamagedFilesText(files), true);
}

void CConverterDlg::ShowMessageBox(const std::string& text)
{
    const CCursorLift lift(m_waitCursor);
    wxMessageBox(ToDisplay(text), MessageCaption, wxOK | wxICON_ERROR | wxCENTRE, this);
}

void CConverterDlg::ShowWarningBox(const std::string& text)
{
    const CCursorLift lift(m_waitCursor);
    wxMessageBox(ToDisplay(text), MessageCaption, wxOK | wxICON_WARNING | wxCENTRE, this);
}

std::optional<std::string> CConverterDlg::ChooseFile(const FileChoice& choice, long style,
                                                     const char* title, wxString& folder,
                                                     const char* settingsKey)
{
    // "description|pattern||": the toolkit wants the pairs without the closing bars.
    wxString filter = choice.filter;
    while (filter.EndsWith("|"))
        filter.RemoveLast();
    filter = AnyCasePatterns(filter);
    // The save chooser starts beside the save, where the converted one belongs,
    // unless that folder cannot be written, and asked again, where it was
    // left. Otherwise each chooser starts where it was left last, in this run
    // or an earlier one, rather than in the folder the program was started in
    // (for the menu entry, the read-only installed one).
    wxString start = folder;
    const bool saving = (style & wxFD_SAVE) != 0;
    if (saving && !m_jobTarget.empty())
        start = wxFileName(m_jobTarget).GetPath();
    else if (saving && !m_jobSave.empty())
    {
        const wxString beside = wxFileName(m_jobSave).GetPath();
        if (wxFileName::IsDirWritable(beside))
            start = beside;
    }
    if (start.empty() || !wxDirExists(start))
        start = DefaultFolder();
    while (const std::optional<wxString> chosen =
               ShowChooser(title, start, wxString::FromUTF8(choice.initialName), filter, style))
    {
        wxFileName path(*chosen);
        if (!path.HasExt() && *choice.defaultExtension != '\0')
        {
            path.SetExt(choice.defaultExtension);
            // The chooser asked about the name as typed, not about the one written.
            if (choice.promptOverwrite && path.FileExists())
            {
                const CCursorLift lift(m_waitCursor);
                if (wxMessageBox(wxString::Format("%s already exists.\nDo you want to replace it?",
                                                  path.GetFullName()),
                                 MessageCaption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING,
                                 this) != wxYES)
                    continue;
            }
        }
        folder = path.GetPath();
        if (wxConfigBase* settings = wxConfigBase::Get(false))
            settings->Write(settingsKey, folder);
        (saving ? m_jobTarget : m_jobSave) = path.GetFullPath();
        return std::string(path.GetFullPath().utf8_str());
    }
    return std::nullopt;
}

std::optional<std::string> CConverterDlg::ChooseOpenFile(const FileChoice& choice)
{
    return ChooseFile(choice, wxFD_OPEN | wxFD_FILE_MUST_EXIST, OpenChooserTitle, m_openFolder,
                      SettingsKey::OpenFolder);
}

std::optional<std::string> CConverterDlg::ChooseSaveFile(const FileChoice& choice)
{
    // The job waits on the user, so its progress goes until it saves.
    UpdateProgress();
    return ChooseFile(choice, wxFD_SAVE | (choice.promptOverwrite ? wxFD_OVERWRITE_PROMPT : 0),
                      SaveChooserTitle, m_saveFolder, SettingsKey::SaveFolder);
}

void CConverterDlg::RefreshCursor()
{
    if (m_busy && !m_waitCursor)
        wxBeginBusyCursor();
    else if (!m_busy && m_waitCursor)
        wxEndBusyCursor();
    else
        return;
    m_waitCursor = m_busy;
}
