#include "app/converter_dlg.h"

#include <optional>
#include <string>
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/log.h>

// The desktop program: the dialog is the whole program, and the program ends when
// the dialog closes.
class CConverterApp : public wxApp
{
public:
    bool OnInit() override
    {
        SetAppName("ardenmere");
        SetAppDisplayName("Ardenmere");
        // What the dialog remembers goes to the platform's settings store: on
        // Linux ardenmere.conf in the user's configuration folder, on Windows
        // the registry.
        wxConfigBase::Set(OpenUserSettings().release());
        return wxApp::OnInit();
    }

    int OnExit() override
    {
        // The dialog wrote the settings when it closed; a store that could not
        // take them has said so, and is not tried again in a box.
        const wxLogNull quiet;
        delete wxConfigBase::Set(nullptr);
        return wxApp::OnExit();
    }

    // `ardenmere --data DIR` reads the setup files from DIR, as the command line
    // does; `ardenmere SAVE` converts SAVE as if it had been chosen.
    void OnInitCmdLine(wxCmdLineParser& parser) override
    {
        wxApp::OnInitCmdLine(parser);
        parser.AddOption("", "data", "read the seven setup files from DIR", wxCMD_LINE_VAL_STRING);
        parser.AddParam("SAVE", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
    }
    bool OnCmdLineParsed(wxCmdLineParser& parser) override
    {
        if (wxString folder; parser.Found("data", &folder))
            m_dataFolder = std::string(folder.utf8_str());
        if (parser.GetParamCount() > 0)
            m_save = parser.GetParam(0).utf8_str();
        return wxApp::OnCmdLineParsed(parser);
    }

    int OnRun() override
    {
        CConverterDlg dialog(nullptr, m_dataFolder);
        if (!m_save.empty())
            dialog.ConvertAtStart(m_save);
        SetTopWindow(&dialog);
        const int result = dialog.ShowModal();
        SetTopWindow(nullptr);
        // Setup data that could not be loaded ends the program with a failure.
        return result == wxID_ABORT ? 1 : 0;
    }

private:
    std::optional<std::string> m_dataFolder;
    std::string m_save;
};

wxIMPLEMENT_APP(CConverterApp);
