#pragma once

#include <memory>
#include <optional>

/**
 * @brief The system's own action of the Fn key (its "usage type"), which the keyboard monitor suspends while the
 * app uses Fn. Platforms without such a setting have a backend that can neither read nor write it.
 */
class IFnUsage
{
public:
    virtual ~IFnUsage() = default;
    /** The current usage type, or nothing when it cannot be read. */
    virtual std::optional<int> currentType() = 0;
    [[nodiscard]] virtual bool canWrite() const = 0;
    virtual void write(int type) = 0;
};

/** The backend of this platform (on Linux one that can neither read nor write). */
std::unique_ptr<IFnUsage> makeFnUsage();
