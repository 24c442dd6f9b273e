#include "app/converter_dlg.h"

#include <optional>
#include <string>
#include <wx/app.h>
#include <wx/cmdline.h>

// The desktop program: the dialog is the whole program, and the program ends when
// the dialog closes.
class CConverterApp : public wxApp
{
public:
    // `ardenmere --data DIR` reads the setup files from DIR, as the command line does.
    void OnInitCmdLine(wxCmdLineParser& parser) override
    {
        wxApp::OnInitCmdLine(parser);
        parser.AddOption("", "data", "read the seven setup files from DIR", wxCMD_LINE_VAL_STRING);
    }
    bool OnCmdLineParsed(wxCmdLineParser& parser) override
    {
        if (wxString folder; parser.Found("data", &folder))
            m_dataFolder = std::string(folder.utf8_str());
        return wxApp::OnCmdLineParsed(parser);
    }

    int OnRun() override
    {
        CConverterDlg dialog(nullptr, m_dataFolder);
        SetTopWindow(&dialog);
        const int result = dialog.ShowModal();
        SetTopWindow(nullptr);
        // Setup data that could not be loaded ends the program with a failure.
        return result == wxID_ABORT ? 1 : 0;
    }

private:
    std::optional<std::string> m_dataFolder;
};

wxIMPLEMENT_APP(CConverterApp);
