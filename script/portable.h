#pragma once

// What the engine takes from the standard library that not every library it
// builds with has yet: the libc++ of Emscripten, which builds the page, lacks
// std::jthread, std::make_unique_for_overwrite and the floating-point
// std::to_chars and std::from_chars. Each stand-in gives what the standard one
// gives, so the programs write the same bytes on every system.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <version>

// libstdc++ has had the floating-point forms since GCC 11 without saying so on
// every system (MinGW's lacks the feature macro); other libraries say so.
#if defined(__cpp_lib_to_chars) || defined(__GLIBCXX__)
#define ARDENMERE_FLOAT_CHARCONV 1
#endif

// An array whose elements are left uninitialised, as they are written before
// they are read.
template <typename T> std::unique_ptr<T> MakeUniqueForOverwrite(std::size_t size)
{
    static_assert(std::is_unbounded_array_v<T>, "for arrays, as T[]");
#ifdef __cpp_lib_smart_ptr_for_overwrite
    return std::make_unique_for_overwrite<T>(size);
#else
    return std::unique_ptr<T>(new std::remove_extent_t<T>[size]);
#endif
}

#ifdef __cpp_lib_jthread
using CJoiningThread = std::jthread;
#else
// A thread joined when it goes out of scope, as std::jthread is (without its
// stop token, which the engine does not use).
class CJoiningThread
{
public:
    template <typename Function>
    explicit CJoiningThread(Function&& function) : m_thread(std::forward<Function>(function))
    {
    }
    CJoiningThread(CJoiningThread&&) noexcept = default;
    CJoiningThread& operator=(CJoiningThread&&) = delete;
    ~CJoiningThread()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};
#endif

// The value with three decimals, correctly rounded (ties to even), as
// std::to_chars(first, last, value, std::chars_format::fixed, 3) writes it;
// through the C library, whose "%.3f" rounds the exact value in the same way.
inline std::to_chars_result FormatFixedThreeWithPrintf(double value, char* first, char* last)
{
    // The longest is "-" and 309 digits before the point.
    char text[320];
    const int size = std::snprintf(text, sizeof text, "%.3f", value);
    if (size < 0 || static_cast<std::size_t>(size) >= sizeof text ||
        static_cast<std::ptrdiff_t>(size) > last - first)
        return {last, std::errc::value_too_large};
    return {std::copy(text, text + size, first), std::errc()};
}

inline std::to_chars_result FormatFixedThree(double value, char* first, char* last)
{
#ifdef ARDENMERE_FLOAT_CHARCONV
    return std::to_chars(first, last, value, std::chars_format::fixed, 3);
#else
    return FormatFixedThreeWithPrintf(value, first, last);
#endif
}

// The decimal text (digits, at most one point, no sign) as the nearest double,
// with std::from_chars's result: errc::result_out_of_range, and `value` left
// as it was, for a text beyond the range of a double, or one that is not zero
// but whose nearest double is. Through the C library's strtod, which rounds
// correctly.
inline std::from_chars_result ParseDecimalWithStrtod(std::string_view text, double& value)
{
    const std::string terminated(text);
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(terminated.c_str(), &end);
    const char* const last = text.data() + (end - terminated.c_str());
    if (end == terminated.c_str())
        return {text.data(), std::errc::invalid_argument};
    const bool overflow = parsed == HUGE_VAL;
    const bool underflow = parsed == 0.0 && terminated.find_first_not_of("0.") <
                                                static_cast<std::size_t>(end - terminated.c_str());
    if (overflow || underflow)
        return {last, std::errc::result_out_of_range};
    value = parsed;
    return {last, std::errc()};
}

inline std::from_chars_result ParseDecimal(std::string_view text, double& value)
{
#ifdef ARDENMERE_FLOAT_CHARCONV
    return std::from_chars(text.data(), text.data() + text.size(), value);
#else
    return ParseDecimalWithStrtod(text, value);
#endif
}
