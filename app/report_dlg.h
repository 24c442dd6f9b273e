#pragma once

#include <functional>
#include <string>
#include <wx/dialog.h>

// Control ids of the report window.
enum
{
    IdReportText = 1100,
};

inline constexpr const char* ReportCaption = "Conversion report";

// The conversion report of one run in a read-only, fixed-width view, with
// "Save As..." and "Close". What "Save As..." does is its owner's: the window
// only shows the text.
class CReportDlg : public wxDialog
{
public:
    CReportDlg(wxWindow* parent, const std::string& text, std::function<void()> saveAs);
};
