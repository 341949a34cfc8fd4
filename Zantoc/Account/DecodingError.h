#pragma once

#include <exception>

/** @brief An answer whose body is not what the protocol promises (for instance not a token response). */
class DecodingError : public std::exception
{
public:
    const char *what() const noexcept override
    {
        return "The data couldn't be read because it isn't in the correct format.";
    }
};
