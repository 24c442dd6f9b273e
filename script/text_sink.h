#pragma once

#include <cstddef>

// Where a writer hands its text, in pieces as large as it gathers them; each
// piece may cost a call to the system, so a writer gathers many small ones.
class CTextSink
{
public:
    // Takes all the bytes, or fails; after a failure the writing ends.
    virtual bool Write(const char* bytes, std::size_t size) = 0;

protected:
    ~CTextSink() = default;
};
