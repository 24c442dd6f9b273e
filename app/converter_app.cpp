#include "app/converter_dlg.h"

#include <wx/app.h>

// The desktop program: the dialog is the whole program, and the program ends when
// the dialog closes.
class CConverterApp : public wxApp
{
public:
    int OnRun() override
    {
        CConverterDlg dialog(nullptr);
        SetTopWindow(&dialog);
        const int result = dialog.ShowModal();
        SetTopWindow(nullptr);
        // Setup data that could not be loaded ends the program with a failure.
        return result == wxID_ABORT ? 1 : 0;
    }
};

wxIMPLEMENT_APP(CConverterApp);
