#pragma once

#include <QString>

#include <optional>

/** @brief What a browser tells about its page: the address, the address's host and the window title. */
struct WebInfo {
    std::optional<QString> url;
    std::optional<QString> domain;
    std::optional<QString> title;
    friend bool operator==(const WebInfo &, const WebInfo &) = default;
};
