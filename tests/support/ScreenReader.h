#pragma once

#include "DesktopDriver.h"
#include "ProcessGuard.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QQuickItem;
class QQuickWindow;

/**
 * @brief Reads this process's own Qt Quick windows as a screen reader does, over the accessibility bus (AT-SPI), and
 * compares that with what the window draws: every text shown must be read by some object of the tree, and every
 * control must have a name and an action a screen reader can run.
 *
 * Set up before the application object: ScreenReader::prepareProcess() (the app then always publishes its tree).
 * Once the application object exists, start() brings up the accessibility bus on the session bus, as a desktop does
 * when a screen reader runs. The tree is read from a second thread while this one serves the requests.
 *
 *     ScreenReader::prepareProcess();
 *     QApplication app(argc, argv);
 *     ScreenReader reader;
 *     QVERIFY2(reader.start(), qPrintable(reader.error()));
 *     const ScreenReader::Reading reading = reader.read(window);
 *     QVERIFY2(reading.problems().isEmpty(), qPrintable(reading.report()));
 */
class ScreenReader
{
public:
    /** A text the window draws. */
    struct ShownText {
        QString text; ///< what it shows, as plain text with its white space collapsed
        QRect screenRect; ///< where, on the screen (the part inside its view)
        QRect itemRect; ///< the whole text item, on the screen
        QString item; ///< the item, for the report
    };

    /** What was read of one window. */
    struct Reading {
        QList<ShownText> texts;
        QList<DesktopDriver::Node> nodes; ///< the window's showing objects, the window first
        QStringList unread; ///< shown texts no object reads
        QStringList unnamed; ///< controls without a name
        QStringList unpressable; ///< controls a screen reader cannot press, or that ignore the press
        QStringList missing; ///< controls of the window with no object in the tree
        QString error; ///< the tree could not be read

        [[nodiscard]] QStringList problems() const;
        /** The problems and the tree as a screen reader lists it ("role: name"), for a failure message. */
        [[nodiscard]] QString report() const;
        /** The first object of that role and name, or nullptr. */
        [[nodiscard]] const DesktopDriver::Node *find(const QString &name, const QString &role = {}) const;
    };

    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    /** Makes Qt publish the accessibility tree whatever the desktop says; call before the application object. */
    static void prepareProcess();
    /** Starts the accessibility bus (at-spi-bus-launcher) on the session bus and turns accessibility on. */
    bool start();
    [[nodiscard]] QString error() const { return m_error; }

    /**
     * Reads the window: its shown texts from the scene, its objects over the bus, and compares them. Waits (up to
     * timeoutMs) until the tree has caught up with the scene, since the bridge publishes changes a moment later.
     */
    Reading read(QQuickWindow *window, int timeoutMs = 10000);

    /** Runs an object's action over the bus (as a screen reader's "activate" does), serving the call meanwhile. */
    bool doAction(const DesktopDriver::Node &node, const QString &action);

    /** The texts a window draws that a reader must reach: visible, not transparent, inside their views. */
    static QList<ShownText> shownTexts(QQuickWindow *window);
    /** The visible controls of a window: buttons, switches, tabs, pop-up lists, fields. */
    static QList<QQuickItem *> controls(QQuickWindow *window);
    /** Whether the QML of a control answers a screen reader's press (or toggle): its Accessible handler is set. */
    static bool answersPress(QQuickItem *control);

private:
    Reading readOnce(QQuickWindow *window);

    ProcessGuard m_launcher;
    QString m_error;
};
