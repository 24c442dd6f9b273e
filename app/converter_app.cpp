#include "app/converter_dlg.h"

#include <optional>
#include <string>
#include <wx/app.h>

// The desktop program: the dialog is the whole program, and the program ends when
// the dialog closes.
class CConverterApp : public wxApp
{
public:
    int OnRun() override
    {
        // `ardenmere --data DIR` reads the setup files from DIR.
        std::optional<std::string> dataFolder;
        for (int i = 1; i + 1 < argc; ++i)
        {
            if (argv[i] == "--data")
                dataFolder = std::string(argv[i + 1].utf8_str());
        }
        CConverterDlg dialog(nullptr, dataFolder);
        SetTopWindow(&dialog);
        const int result = dialog.ShowModal();
        SetTopWindow(nullptr);
        // Setup data that could not be loaded ends the program with a failure.
        return result == wxID_ABORT ? 1 : 0;
    }
};

wxIMPLEMENT_APP(CConverterApp);
