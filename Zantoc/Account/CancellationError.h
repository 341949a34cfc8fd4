#pragma once

#include <exception>

/** @brief A sign-in that was cancelled (by the user, or by a newer sign-in) while it waited for the browser. */
class CancellationError : public std::exception
{
public:
    const char *what() const noexcept override { return "Cancelled"; }
};
