#pragma once

#include <QStringList>

/**
 * @brief Collects every warning the QML engine prints while it lives. Check with
 * `QVERIFY2(guard.warnings().isEmpty(), qPrintable(guard.warnings().join(u'\n')))`, or call failOnWarning() from
 * cleanup().
 */
class QmlWarningGuard
{
public:
    QmlWarningGuard();
    ~QmlWarningGuard();
    [[nodiscard]] QStringList warnings() const;
    void clear();
    /** Fails the running test (QTest::qFail) when any warning was collected, listing them. */
    bool failOnWarning();
};
