#include "app/converter_dlg.h"

#include "app/icons/ardenmere_16.xpm"
#include "app/icons/ardenmere_32.xpm"
#include "app/icons/ardenmere_48.xpm"
#include "convert/conversion_report.h"

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <utility>
#include <vector>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/utils.h>

namespace
{
// The dialog's layout in dialog units: x, y, width, height.
struct Place
{
    int x, y, width, height;
};
constexpr Place DialogSize{0, 0, 274, 182};
constexpr Place ConvertPlace{7, 161, 50, 14};
constexpr Place QuitPlace{217, 161, 50, 14};
constexpr Place ListPlace{7, 15, 260, 130};
constexpr Place PopPlace{7, 148, 94, 10};
constexpr Place VersionPlace{225, 7, 42, 8};

// The title of message boxes: the program's name.
constexpr const char* MessageCaption = "Ardenmere";

// Status lines and messages carry bytes from the files (a path, an unexpected
// character); what is not UTF-8 is shown as Latin-1 rather than as an empty line.
wxString ToDisplay(const std::string& text)
{
    const wxString utf8 = wxString::FromUTF8(text.data(), text.size());
    if (!utf8.empty() || text.empty())
        return utf8;
    return wxString(text.data(), wxConvISO8859_1, text.size());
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

// The job's view of the dialog from the worker: each operation is queued to the
// main thread, and the worker waits until it has been carried out there. An
// exception thrown there is thrown again here, so the job sees it as its own.
class CMainThreadRelay : public CJobInterface
{
public:
    CMainThreadRelay(wxEvtHandler& mainThread, CJobInterface& target)
        : m_mainThread(mainThread), m_target(target)
    {
    }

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
    std::optional<std::string> ChooseOpenFile(const FileChoice& choice) override
    {
        std::optional<std::string> path;
        Call([&] { path = m_target.ChooseOpenFile(choice); });
        return path;
    }
    std::optional<std::string> ChooseSaveFile(const FileChoice& choice) override
    {
        std::optional<std::string> path;
        Call([&] { path = m_target.ChooseSaveFile(choice); });
        return path;
    }
    void RefreshCursor() override
    {
        Call([&] { m_target.RefreshCursor(); });
    }

private:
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

    wxEvtHandler& m_mainThread;
    CJobInterface& m_target;
};
} // namespace

CConverterDlg::CConverterDlg(wxWindow* parent, std::optional<std::string> dataFolder)
    : wxDialog(parent, wxID_ANY, DialogCaption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_dataFolder(FindDataFolder(dataFolder)), m_lastFolder(wxGetHomeDir())
{
    m_hIcon.AddIcon(wxIcon(ardenmere_16_xpm));
    m_hIcon.AddIcon(wxIcon(ardenmere_32_xpm));
    m_hIcon.AddIcon(wxIcon(ardenmere_48_xpm));

    m_version.Create(this, wxID_ANY, wxString::Format("Version: %s", ProgramVersion));
    m_listBox.Create(this, IdStatusList, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                     wxLB_SINGLE | wxLB_ALWAYS_SB | wxLB_HSCROLL);
    m_popBox.Create(this, IdIncludePop, "Include POP conversion");
    m_convert.Create(this, IdConvert, "Convert");
    m_quit.Create(this, IdQuit, "Quit");
    m_convert.SetDefault();
    // Escape acts as "Quit", so it does nothing while "Quit" is disabled.
    SetEscapeId(IdQuit);
    SetAffirmativeId(IdConvert);
    PlaceControls();

    Bind(wxEVT_INIT_DIALOG, &CConverterDlg::OnInitDialog, this);
    Bind(wxEVT_PAINT, &CConverterDlg::OnPaint, this);
    Bind(wxEVT_BUTTON, &CConverterDlg::OnQuit, this, IdQuit);
    Bind(wxEVT_BUTTON, &CConverterDlg::OnConvert, this, IdConvert);
    Bind(wxEVT_SET_CURSOR, &CConverterDlg::OnSetCursor, this);
    Bind(wxEVT_CLOSE_WINDOW, &CConverterDlg::OnClose, this);
    Bind(wxEVT_LISTBOX, &CConverterDlg::OnSelectLine, this, IdStatusList);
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
    place(m_quit, QuitPlace);
    place(m_version, VersionPlace);

    // "Quit" and the version keep their right edge at the list's right edge.
    const int right = m_listBox.GetRect().GetRight();
    for (wxWindow* control : {static_cast<wxWindow*>(&m_quit), static_cast<wxWindow*>(&m_version)})
    {
        const wxRect rect = control->GetRect();
        control->Move(std::min(rect.x, right - rect.width + 1), rect.y);
    }

    wxSize client = ConvertDialogToPixels(wxSize(DialogSize.width, DialogSize.height));
    const int margin = ConvertDialogToPixels(wxSize(ListPlace.x, 0)).x;
    for (const wxWindow* control : GetChildren())
    {
        const wxRect rect = control->GetRect();
        client.x = std::max(client.x, rect.GetRight() + 1 + margin);
        client.y = std::max(client.y, rect.GetBottom() + 1 + margin);
    }
    SetClientSize(client);
    Centre();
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
    if (!m_setup.Load(m_dataFolder, *this))
    {
        // The dialog ends once it runs, and the program with it.
        CallAfter([this] { EndDialog(wxID_ABORT); });
        return;
    }
    m_busy = false;
    m_pop = 1;
    TransferDataToWindow();
}

void CConverterDlg::OnConvert(wxCommandEvent&)
{
    if (IsJobRunning())
        return;
    TransferDataFromWindow();
    EnableButtons(false);
    try
    {
        StartWorker([this, pop = m_pop] { RunJob(pop); });
    }
    catch (const std::system_error& error)
    {
        EnableButtons(true);
        ShowMessage(std::string("The conversion could not be started: ") + error.what());
    }
}

void CConverterDlg::StartWorker(std::function<void()> job)
{
    m_thread = std::thread(std::move(job));
}

void CConverterDlg::RunJob(std::int32_t pop)
{
    CMainThreadRelay relay(*this, *this);
    try
    {
        CConversionReport report;
        const JobResult result = RunConversionJob(m_setup, relay, pop, m_busy, &report);
        // What the save lacks is told last; the command line's report lists it.
        if (const std::string leftOut = report.LeftOut(); result == ResultSaved && !leftOut.empty())
            relay.AddLine(leftOut + "; ardenmere-cli --report FILE lists them");
    }
    catch (...)
    {
        // Only a failure of the hand-over itself reaches here; the job has ended.
        m_busy = false;
    }
    // The last thing the worker does: the main thread joins it there.
    CallAfter(&CConverterDlg::EndJob);
}

void CConverterDlg::EndJob()
{
    if (m_thread.joinable())
        m_thread.join();
    RefreshCursor();
    EnableButtons(true);
    if (m_closeWhenIdle)
        EndDialog(wxID_CANCEL);
}

void CConverterDlg::EnableButtons(bool enable)
{
    m_quit.Enable(enable);
    m_convert.Enable(enable);
    // Disabling the focused button leaves the dialog without focus; Enter and
    // Escape work again once "Convert" has it back.
    if (enable)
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

void CConverterDlg::OnSelectLine(wxCommandEvent&)
{
    // The status list shows lines; it has nothing to select.
    m_listBox.SetSelection(wxNOT_FOUND);
}

void CConverterDlg::DestroyWindow()
{
    m_setup.m_provinceMap.RemoveAll();
    for (CScriptFile* file : {&m_setup.m_header, &m_setup.m_globalData, &m_setup.m_countries,
                              &m_setup.m_includes, &m_setup.m_factories, &m_setup.m_cultures})
        file->FreeTree();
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
    const unsigned count = m_listBox.GetCount();
    bool shown = count >= lines.size();
    for (std::size_t i = 0; shown && i < lines.size(); ++i)
        shown = m_listBox.GetString(count - static_cast<unsigned>(lines.size() - i)) ==
                ToDisplay(lines[i]);
    if (!shown)
    {
        for (const std::string& line : lines)
            AddLine(line);
    }
    ShowMessageBox(text);
}

void CConverterDlg::ShowMessageBox(const std::string& text)
{
    const CCursorLift lift(m_waitCursor);
    wxMessageBox(ToDisplay(text), MessageCaption, wxOK | wxICON_ERROR, this);
}

std::optional<std::string> CConverterDlg::ChooseFile(const FileChoice& choice, long style)
{
    const CCursorLift lift(m_waitCursor);
    // "description|pattern||": the toolkit wants the pairs without the closing bars.
    wxString filter = choice.filter;
    while (filter.EndsWith("|"))
        filter.RemoveLast();
    // The first chooser starts in the user's home folder, and each one after it
    // in the folder of the file chosen last, so the Selmark save goes beside the
    // Orvane save by default rather than into the folder the program was
    // started in.
    wxFileDialog chooser(this, wxFileSelectorPromptStr, m_lastFolder, choice.initialName, filter,
                         style);
    while (chooser.ShowModal() == wxID_OK)
    {
        wxFileName path(chooser.GetPath());
        if (!path.HasExt() && *choice.defaultExtension != '\0')
        {
            path.SetExt(choice.defaultExtension);
            // The chooser asked about the name as typed, not about the one written.
            if (choice.promptOverwrite && path.FileExists() &&
                wxMessageBox(wxString::Format("%s already exists.\nDo you want to replace it?",
                                              path.GetFullName()),
                             MessageCaption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING,
                             &chooser) != wxYES)
                continue;
        }
        m_lastFolder = path.GetPath();
        return std::string(path.GetFullPath().utf8_str());
    }
    return std::nullopt;
}

std::optional<std::string> CConverterDlg::ChooseOpenFile(const FileChoice& choice)
{
    return ChooseFile(choice, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
}

std::optional<std::string> CConverterDlg::ChooseSaveFile(const FileChoice& choice)
{
    return ChooseFile(choice, wxFD_SAVE | (choice.promptOverwrite ? wxFD_OVERWRITE_PROMPT : 0));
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
