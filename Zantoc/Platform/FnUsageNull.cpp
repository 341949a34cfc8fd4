/*
 * Supplies the Linux Fn backend, which reads nothing and ignores writes.
 */
#include "Platform/FnUsageNull.h"

std::unique_ptr<IFnUsage> makeFnUsage()
{
    return std::make_unique<FnUsageNull>();
}
