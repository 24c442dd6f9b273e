#pragma once

#include <string>

// The list of status lines the user sees. The engine only ever appends to it;
// the dialog, the command line and the tests each provide their own.
class CStatusList
{
public:
    virtual ~CStatusList() = default;
    virtual void AddLine(const std::string& line) = 0;
};
