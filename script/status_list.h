#pragma once

#include <iostream>
#include <string>

// The list of status lines the user sees. The engine only ever appends to it;
// the dialog, the command line and the tests each provide their own.
class CStatusList
{
public:
    virtual ~CStatusList() = default;
    virtual void AddLine(const std::string& line) = 0;
    // An error line of a reader or of the conversion ("Line 3: ...",
    // "Conversion: ..."), in its place among the status lines. A list that does
    // not show them leaves them to the standard output.
    virtual void AddErrorLine(const std::string& line) { std::cout << line << '\n'; }
    // Where this list's user finds every error line of a load that printed only
    // the first ones ("--report lists them"); empty when nowhere.
    virtual std::string ErrorListHint() const { return {}; }
};
