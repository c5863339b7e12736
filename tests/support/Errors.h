#pragma once

#include <exception>
#include <string>

namespace tq::test
{
/** The message of whatever `f` throws, or "(no exception)" when it returns. */
template <typename F>
std::string errorOf(F&& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}
} // namespace tq::test
