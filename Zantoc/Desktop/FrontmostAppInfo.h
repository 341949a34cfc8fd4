#pragma once

#include <QString>

/** @brief The application whose window is frontmost. */
struct FrontmostAppInfo {
    /** The process's name, or the empty string. */
    QString name;
    /** WM_CLASS (class part) of its window, or the empty string; stands in for an application identifier. */
    QString bundleIdentifier;
    qint64 processIdentifier = 0;
    friend bool operator==(const FrontmostAppInfo &, const FrontmostAppInfo &) = default;
};
