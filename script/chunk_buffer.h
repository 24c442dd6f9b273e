#pragma once

#include <streambuf>

// A stream buffer that gathers what is written in its put area and hands it
// on whenever the area fills: Drain passes the pending bytes on, sets the put
// area again and says whether it could. Internal to script/.
class CChunkBuffer : public std::streambuf
{
protected:
    virtual bool Drain() = 0;

    int_type overflow(int_type c) override
    {
        if (!Drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
        {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
};
