#pragma once

#include "Platform/IKeyboardTap.h"

#include <QMap>

/**
 * @brief A scripted keyboard tap: the test sends events as the platform would and reads the verdicts; the key-state
 * query answers from a set the test controls. The tap belongs to the monitor; keep a raw pointer to script it.
 */
class FakeKeyboardTap : public IKeyboardTap
{
public:
    // Script
    bool createSucceeds = true;
    QString failureReason = QStringLiteral("no X display");
    std::optional<QSet<int>> physicallyDown; // nothing: the platform cannot tell
    bool pointerButtonHeld = false; // a mouse button is down: key presses sent carry it
    QMap<int, QString> refuse; // target index -> reason, answered by setSwallowTargets

    // Record
    int createCalls = 0;
    int keysDownQueries = 0;
    QList<SwallowTarget> swallowTargets;
    bool interceptModifiers = false;
    int swallowTargetUpdates = 0;

    bool create(IKeyboardTapSink *sink, QString *reason) override;
    std::optional<QSet<int>> keysDown() override;
    QMap<int, QString> setSwallowTargets(const QList<SwallowTarget> &targets, bool intercept) override;

    [[nodiscard]] bool created() const { return m_sink != nullptr; }
    TapVerdict send(const KeyTapEvent &event);
    TapVerdict keyDown(int code);
    TapVerdict keyUp(int code);
    /** A modifier key event; flags are the families held after it (KeyTapFlags). */
    TapVerdict flags(int code, quint64 flags);
    TapVerdict media(int mediaKey, bool down);
    /** A mouse button press (4 to 7: wheel steps; 0: a wheel seen as motion). */
    TapVerdict pointer(int button);
    TapVerdict disabled(const QString &reason);
    std::optional<TapVerdict> repeat(int code);

private:
    IKeyboardTapSink *m_sink = nullptr;
};
