// Takes the pictures of the dialog for the documentation: the real dialog with the
// bundled Data converts the bundled sample (the file choosers answer on their own),
// or, with --data-folder, loads and checks the folder DIR chosen with "Data...";
// then the window, frame included, is saved as a PNG.
//
//   ardenmere-screenshot [--data-folder DIR] OUTPUT.png
//                                       (run from the source folder, on a display)

#include "app/converter_dlg.h"

#include <cstdio>
#include <string>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/timer.h>

namespace
{
class CAnsweredDialog : public CConverterDlg
{
public:
    CAnsweredDialog(std::string output, wxString dataFolder)
        : CConverterDlg(nullptr), m_output(std::move(output)), m_dataFolder(std::move(dataFolder))
    {
    }

    bool m_saved = false;
    bool m_checked = false;

protected:
    std::optional<std::string> ChooseOpenFile(const FileChoice&) override
    {
        return std::string(wxFileName("examples/sample.rvg").GetFullPath().utf8_str());
    }
    std::optional<std::string> ChooseSaveFile(const FileChoice&) override { return m_output; }
    void AddLine(const std::string& line) override
    {
        m_saved = m_saved || line == "File saved successfully!";
        m_checked = m_checked || line.starts_with("Data check: ");
        CConverterDlg::AddLine(line);
    }
    std::optional<wxString> ShowFolderChooser(const wxString&, const wxString&) override
    {
        return m_dataFolder;
    }

private:
    std::string m_output;
    wxString m_dataFolder;
};

class CScreenshotApp : public wxApp
{
public:
    // The one argument is the program's own, not the toolkit's.
    bool OnInit() override { return true; }

    int OnRun() override
    {
        const bool data = argc == 4 && argv[1] == "--data-folder";
        if (argc != 2 && !data)
        {
            std::fprintf(stderr, "usage: ardenmere-screenshot [--data-folder DIR] OUTPUT.png\n");
            return 2;
        }
        wxInitAllImageHandlers();
        const wxString picture = argv[argc - 1];
        const wxString dataFolder = data ? wxFileName(argv[2]).GetFullPath() : wxString();
        // In a folder of its own, under the name the picture shows.
        const wxString folder = wxFileName::CreateTempFileName("ardenmere");
        wxRemoveFile(folder);
        wxMkdir(folder);
        const wxString converted = wxFileName(folder, "sample.rvg").GetFullPath();
        CAnsweredDialog dialog(std::string(converted.utf8_str()), dataFolder);
        bool taken = false;

        // Click "Convert" once the window is up, then wait for the job and for the
        // window system to draw the final state before taking the picture.
        wxTimer timer;
        int ticks = 0;
        timer.Bind(wxEVT_TIMER,
                   [&](wxTimerEvent&)
                   {
                       ++ticks;
                       const int button = data ? IdData : IdConvert;
                       if (ticks == 10)
                       {
                           wxCommandEvent click(wxEVT_BUTTON, button);
                           dialog.FindWindow(button)->ProcessWindowEvent(click);
                       }
                       const bool done = data ? dialog.m_checked : dialog.m_saved;
                       if (ticks > 30 && done && !dialog.IsJobRunning())
                       {
                           taken = Capture(dialog, picture);
                           dialog.EndModal(wxID_OK);
                       }
                       if (ticks > 600)
                           dialog.EndModal(wxID_CANCEL);
                   });
        timer.Start(50);
        dialog.ShowModal();
        timer.Stop();
        if (wxFileExists(converted))
            wxRemoveFile(converted);
        wxRmdir(folder);
        if (!taken)
            std::fprintf(stderr, "ardenmere-screenshot: no picture taken\n");
        return taken ? 0 : 1;
    }

private:
    // The window with its frame, as the window system shows it.
    static bool Capture(wxWindow& window, const wxString& path)
    {
        const wxRect frame = window.GetScreenRect();
        wxBitmap bitmap(frame.width, frame.height);
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, frame.width, frame.height, &screen, frame.x, frame.y);
        memory.SelectObject(wxNullBitmap);
        return bitmap.SaveFile(path, wxBITMAP_TYPE_PNG);
    }
};
} // namespace

wxIMPLEMENT_APP(CScreenshotApp);
