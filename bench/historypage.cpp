// History page with 10,000 stored records, in a real window:
// - open: from creating the page until the first frame that shows the list;
// - keystroke: from a key typed in the search field until the first frame that shows the filtered list;
// - scroll: a 5 s scripted scroll through the 500 listed records, counting frames that came later than 1.5 frame
//   intervals of 60 Hz.
// Needs a display (run under Xvfb: xvfb-run -a bench_historypage). Usage: bench_historypage [records]

#include "Platform/Clock.h"
#include "RecordSeeder.h"
#include "Stores/TranscribeRecordStore.h"

#include <QElapsedTimer>
#include <QGuiApplication>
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
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;

    QTemporaryDir dir;
    const QString path = dir.filePath(u"TranscribeRecords.store"_s);
    RecordSeeder::seedFile(path, count, QDateTime::currentDateTimeUtc());
    TranscribeRecordStore store(path);
    TranscribeRecordStore::install(&store);
    SystemClock clock;
    Clock::install(&clock);

    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(&engine, QUrl(u"qrc:/qt/qml/Zantoc/Pages/History/HistoryView.qml"_s));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }

    std::vector<double> open;
    std::vector<double> keystroke;
    for (int run = 0; run < 5; ++run) {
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

        if (run == 4) {
            field->setProperty("text", QString());
            nextFrame(page.window);
            // 5 s scripted scroll over the whole list, one step per frame.
            std::vector<qint64> frames;
            QElapsedTimer clock;
            const auto c = QObject::connect(&page.window, &QQuickWindow::frameSwapped,
                                            [&frames, &clock] { frames.push_back(clock.nsecsElapsed()); });
            const double end = page.list->property("contentHeight").toDouble() - page.list->height();
            clock.start();
            while (clock.elapsed() < 5000) {
                page.list->setProperty("contentY", end * double(clock.elapsed()) / 5000.0);
                nextFrame(page.window);
            }
            QObject::disconnect(c);
            int dropped = 0;
            for (size_t i = 1; i < frames.size(); ++i) {
                if (frames[i] - frames[i - 1] > qint64(1.5 * 1e9 / 60))
                    ++dropped;
            }
            std::printf("scroll: %zu frames in 5 s, %d later than 25 ms\n", frames.size(), dropped);
        }
    }
    std::printf("history page, %d records: open %.1f ms, search keystroke %.1f ms (median of 5)\n", count, median(open),
                median(keystroke));
    Clock::install(nullptr);
    TranscribeRecordStore::install(nullptr);
    return 0;
}
