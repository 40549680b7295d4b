#pragma once

// The text of a library exception, for tests that check a refusal's message.

#include <string>

#include "Umbravis/Exception.h"

namespace umbx_test
{

// Text of the exception that `call` throws; empty when it throws none.
template <typename F> std::string thrownText(F&& call)
{
    try
    {
        call();
    }
    catch (const Umbravis::Exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace umbx_test
