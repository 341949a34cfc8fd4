// History page with 10,000 stored records, in a real window:
// - open: from creating the page until the first frame that shows the list;
// - keystroke: from a key typed in the search field until the first frame that shows the filtered list;
// - scroll: a 5 s scripted scroll through the 500 listed records, counting frames that came later than 1.5 frame
//   intervals of 60 Hz.
// Runs on a private X server with the software Qt Quick renderer. Usage: bench_historypage [--smoke] [records]

#include "AppServices.h"
#include "BenchSmoke.h"
#include "RecordSeeder.h"
#include "Stores/TranscribeRecordStore.h"
#include "TestEnv.h"
#include "XvfbFixture.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Waits for the next frame the window presents; false after 5 s.
bool nextFrame(QQuickWindow &window)
{
    bool swapped = false;
    const auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    window.update();
    QElapsedTimer timer;
    timer.start();
    while (!swapped && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(c);
    return swapped;
}

struct Page {
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QQuickItem *list = nullptr;
};

}

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeArgument(argc, argv);
    TestEnv env;
    XvfbFixture xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv); // QtTest's key clicks need the widgets application here
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : smoke ? 200 : 10000;
    const int runs = smoke ? 1 : 5;
    const int scrollMs = smoke ? 500 : 5000;

    QTemporaryDir dir;
    const QString path = dir.filePath(u"TranscribeRecords.store"_s);
    RecordSeeder::seedFile(path, count, QDateTime::currentDateTimeUtc());
    AppServices services; // the clock, settings and language the page reads
    TranscribeRecordStore store(path);
    TranscribeRecordStore::install(&store);

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(&engine, QUrl(u"qrc:/qt/qml/Zantoc/Pages/History/HistoryView.qml"_s));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }

    std::vector<double> open;
    std::vector<double> keystroke;
    for (int run = 0; run < runs; ++run) {
        Page page;
        page.window.resize(1000, 800);
        page.window.show();
        if (!QTest::qWaitForWindowExposed(&page.window))
            return 1;
        nextFrame(page.window);

        QElapsedTimer timer;
        timer.start();
        page.root.reset(qobject_cast<QQuickItem *>(component.create()));
        page.root->setParentItem(page.window.contentItem());
        page.root->setSize(page.window.size());
        while (nextFrame(page.window)) {
            page.list = page.root->findChild<QQuickItem *>(u"recordList"_s);
            if (page.list && page.list->property("count").toInt() > 0 && page.list->isVisible())
                break;
        }
        open.push_back(double(timer.nsecsElapsed()) / 1e6);

        QQuickItem *field = page.root->findChild<QQuickItem *>(u"searchField"_s);
        field->forceActiveFocus();
        nextFrame(page.window);
        const int before = page.list->property("count").toInt();
        timer.restart();
        QTest::keyClick(&page.window, Qt::Key_7);
        while (nextFrame(page.window) && page.list->property("count").toInt() == before) {
        }
        keystroke.push_back(double(timer.nsecsElapsed()) / 1e6);

        if (run == runs - 1) {
            field->setProperty("text", QString());
            nextFrame(page.window);
            // A scripted scroll over the whole list (5 s), one step per frame.
            std::vector<qint64> frames;
            QElapsedTimer clock;
            const auto c = QObject::connect(&page.window, &QQuickWindow::frameSwapped,
                                            [&frames, &clock] { frames.push_back(clock.nsecsElapsed()); });
            const double end = page.list->property("contentHeight").toDouble() - page.list->height();
            clock.start();
            while (clock.elapsed() < scrollMs) {
                page.list->setProperty("contentY", end * double(clock.elapsed()) / double(scrollMs));
                nextFrame(page.window);
            }
            QObject::disconnect(c);
            int dropped = 0;
            for (size_t i = 1; i < frames.size(); ++i) {
                if (frames[i] - frames[i - 1] > qint64(1.5 * 1e9 / 60))
                    ++dropped;
            }
            std::printf("scroll: %zu frames in %.1f s, %d later than 25 ms\n", frames.size(), scrollMs / 1000.0,
                        dropped);
        }
    }
    std::printf("history page, %d records: open %.1f ms, search keystroke %.1f ms (median of %d)\n", count,
                median(open), median(keystroke), runs);
    TranscribeRecordStore::install(nullptr);
    return 0;
}
