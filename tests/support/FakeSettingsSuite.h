/*
 * Keeps settings in a public map that a test can fill or inspect directly; a missing key reads as
 * an invalid QVariant, keys come sorted, and sync() only counts its calls.
 */
#pragma once

#include "Platform/SettingsSuite.h"

#include <QVariantMap>

/** @brief An in-memory settings domain. */
class FakeSettingsSuite : public SettingsSuite
{
public:
    QVariantMap values;
    int syncCount = 0;

    [[nodiscard]] QVariant value(const QString &key) const override { return values.value(key); }
    [[nodiscard]] bool contains(const QString &key) const override { return values.contains(key); }
    [[nodiscard]] QStringList keys() const override { return values.keys(); }
    void setValue(const QString &key, const QVariant &value) override { values.insert(key, value); }
    void remove(const QString &key) override { values.remove(key); }
    void sync() override { ++syncCount; }
};
