/*
 * Shows a text in a read-only, fixed-width view of a modal dialog, passing Save As clicks to the
 * caller's callback and ending the modal loop on Close.
 */
#include "app/report_dlg.h"

#include <utility>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

CReportDlg::CReportDlg(wxWindow* parent, const std::string& text, std::function<void()> saveAs)
    : wxDialog(parent, wxID_ANY, ReportCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX)
{
    // Wide enough for the report's longest usual lines, and resizable for the rest.
    auto* const view =
        new wxTextCtrl(this, IdReportText, wxString::FromUTF8(text.data(), text.size()),
                       wxDefaultPosition, ConvertDialogToPixels(wxSize(300, 200)),
                       wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL);
    view->SetFont(wxFontInfo(view->GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
    view->SetInsertionPoint(0);

    auto* const buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_SAVEAS, "Save As..."));
    buttons->AddSpacer(ConvertDialogToPixels(wxSize(4, 0)).x);
    buttons->Add(new wxButton(this, wxID_CLOSE, "Close"));

    const int margin = ConvertDialogToPixels(wxSize(7, 0)).x;
    auto* const column = new wxBoxSizer(wxVERTICAL);
    column->Add(view, wxSizerFlags(1).Expand().Border(wxALL, margin));
    column->Add(buttons, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, margin));
    // The fitted size also becomes the minimum, so resizing only grows the window; extra height
    // goes to the view, the one item with a proportion.
    SetSizerAndFit(column);
    // Escape acts as a click on Close, so it reaches the EndModal handler below.
    SetEscapeId(wxID_CLOSE);
    FindWindow(wxID_CLOSE)->SetFocus();

    // The handler owns the callback, which must not be empty, as calling an empty std::function
    // throws; whatever it refers to must outlive the dialog.
    Bind(
        wxEVT_BUTTON, [saveAs = std::move(saveAs)](wxCommandEvent&) { saveAs(); }, wxID_SAVEAS);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CLOSE); }, wxID_CLOSE);
}
