#include "FakeClock.h"
#include "Shell/LevelBars.h"
#include "Shell/WaveformEngine.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

class TestWaveformEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void smoothing_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<float>("startVolume");
        QTest::addColumn<QList<float>>("expected");
        // A loud input rises by 70 % of the remaining distance per tick.
        QTest::newRow("full level from silence") << 1.0f << 0.0f << QList<float>{0.70f, 0.91f, 0.973f};
        // At or under the noise gate the target is 0: the value decays by 15 % per tick.
        QTest::newRow("level at the gate decays") << 0.032f << 0.5f << QList<float>{0.425f, 0.36125f, 0.3070625f};
        QTest::newRow("level under the gate decays") << 0.01f << 1.0f << QList<float>{0.85f, 0.7225f};
        // Over the gate the target is level^0.35: 0.1^0.35 = 0.4466836.
        QTest::newRow("shaped level") << 0.1f << 0.0f << QList<float>{0.31267852f, 0.40647921f};
        QTest::newRow("shaped level falls back slowly") << 0.1f << 0.8f << QList<float>{0.7470025f, 0.7019546f};
    }
    void smoothing()
    {
        QFETCH(float, level);
        QFETCH(float, startVolume);
        QFETCH(QList<float>, expected);
        WaveformEngine::Step step{startVolume, 0};
        for (float value : expected) {
            (void)WaveformEngine::tick(level, step);
            QVERIFY2(std::abs(step.smoothedVolume - value) < 1e-5f,
                     qPrintable(QString::number(double(step.smoothedVolume), 'g', 9)));
        }
    }

    void elapsedAdvancesByOneThirtiethPerTick()
    {
        WaveformEngine::Step step;
        (void)WaveformEngine::tick(0, step);
        QCOMPARE(step.elapsed, 0.033333335f);
        (void)WaveformEngine::tick(0, step);
        QCOMPARE(step.elapsed, 0.06666667f);
    }

    void heights()
    {
        // Silence: flat bars of exactly 2.48.
        WaveformEngine::Step quiet;
        for (double h : WaveformEngine::tick(0, quiet))
            QCOMPARE(h, 2.48);

        // A smoothed value of exactly 0.02 (a level under the gate from 0.02/0.85) gives an amplitude of 0.039:
        // every bar lies between 2.48 and about 3.17.
        double highest = 0;
        for (int t = 0; t < 60; ++t) {
            for (double h : WaveformEngine::heightsFor(0.02f, float(t) / 30.0f)) {
                QVERIFY2(h >= 2.48 && h <= 3.1701, qPrintable(QString::number(h)));
                highest = std::max(highest, h);
            }
        }
        QVERIFY(highest > 3.1);
        // Just under the silence threshold the bars are flat again.
        for (double h : WaveformEngine::heightsFor(0.0199f, 0.5f))
            QCOMPARE(h, 2.48);

        // A loud input on bar 6 (amplitude 0.5) pushes v over 1: that bar is exactly 22.
        WaveformEngine::Step loud{1.0f, 0.2f - 1.0f / 30.0f};
        const auto high = WaveformEngine::tick(1.0f, loud);
        // Bar 6: w = 0.27, sin(0.27/0.85 * 2pi) > 0, so v = (1 + 0.5 sin) * 0.774 > 1.
        QCOMPARE(high[6], 22.0);
        for (double h : high)
            QVERIFY(h >= 2.48 && h <= 22.0);
    }

    void heightFormulaInSinglePrecision()
    {
        // Bar 4 (a = 0.45, T = 0.78, phase 0) at elapsed 1/30 with a smoothed value of 0.2: the wave in single
        // precision, only the final scaling widened to double.
        const auto heights = WaveformEngine::heightsFor(0.2f, 0.033333335f);
        const float amp = 0.2f * 0.75f + 0.024f;
        const float w = std::fmod(0.0f + 0.033333335f, 0.78f);
        const float v = (std::sin(w / 0.78f * 6.283185f) * 0.45f + 1.0f) * amp;
        QCOMPARE(heights[4], 2.0 + 20.0 * double(v));
    }

    void silentStartPublishesOnce()
    {
        FakeClock clock;
        WaveformEngine engine(&clock);
        QCOMPARE(engine.barHeights(), QList<qreal>(9, 0.0));
        QSignalSpy published(&engine, &WaveformEngine::barHeightsChanged);
        engine.start();
        QVERIFY(engine.isRunning());
        QCOMPARE(engine.barHeights(), QList<qreal>(9, 2.48));
        QCOMPARE(published.size(), 1);
        clock.advance(1000);
        QCOMPARE(published.size(), 1);
        QCOMPARE(engine.step().elapsed > 0.99f, true);
    }

    void ticksAtThirtyHertzOnTheClock()
    {
        FakeClock clock;
        WaveformEngine engine(&clock);
        engine.setCurrentLevel(0.5f);
        engine.start();
        clock.advance(0); // the first tick comes at once
        QCOMPARE(engine.step().elapsed, 0.033333335f);
        clock.advance(1000);
        // One tick at 0 and thirty in the following second.
        QVERIFY2(std::abs(engine.step().elapsed - 31.0f / 30.0f) < 1e-4f,
                 qPrintable(QString::number(engine.step().elapsed)));
        QVERIFY(engine.barHeights() != QList<qreal>(9, 2.48));
    }

    void stopFlattensAndKeepsTheAnimationState()
    {
        FakeClock clock;
        WaveformEngine engine(&clock);
        engine.setCurrentLevel(1.0f);
        engine.start();
        clock.advance(100);
        const WaveformEngine::Step before = engine.step();
        QVERIFY(before.smoothedVolume > 0.9f);
        engine.stop();
        QVERIFY(!engine.isRunning());
        QCOMPARE(engine.barHeights(), QList<qreal>(9, 2.48));
        QCOMPARE(engine.step().smoothedVolume, before.smoothedVolume);
        QCOMPARE(engine.step().elapsed, before.elapsed);
        clock.advance(1000);
        QCOMPARE(engine.step().elapsed, before.elapsed);
        QCOMPARE(clock.pendingCount(), 0);
        engine.stop(); // without a timer it only flattens

        // A new start begins again from 0; the level stays.
        engine.start();
        QCOMPARE(engine.step().smoothedVolume, 0.0f);
        QCOMPARE(engine.step().elapsed, 0.0f);
        QCOMPARE(engine.currentLevel(), 1.0f);
    }

    void aDestroyedEngineLeavesNoTimer()
    {
        FakeClock clock;
        {
            WaveformEngine engine(&clock);
            engine.start();
        }
        clock.advance(1000);
        QCOMPARE(clock.pendingCount(), 0);
    }

    void barsEaseInAndOut_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("eased");
        QTest::newRow("start") << 0.0 << 0.0;
        QTest::newRow("quarter") << 0.25 << 0.125;
        QTest::newRow("half") << 0.5 << 0.5;
        QTest::newRow("three quarters") << 0.75 << 0.875;
        QTest::newRow("end") << 1.0 << 1.0;
        QTest::newRow("past the end") << 1.5 << 1.0;
    }
    void barsEaseInAndOut()
    {
        QFETCH(double, progress);
        QFETCH(double, eased);
        QCOMPARE(LevelBars::easeInOut(progress), eased);
    }

    // The drawn bars follow each change of the engine over 0.06 s, from where they stand when it comes, and nothing
    // stays scheduled once they have settled.
    void barsFollowTheEngineAndSettle()
    {
        FakeClock clock;
        WaveformEngine engine(&clock);
        LevelBars bars(&clock, nullptr);
        bars.setEngine(&engine);
        QCOMPARE(bars.shownHeights(), QList<qreal>(WaveformEngine::barCount, 0.0));
        QVERIFY(!bars.isAnimating());

        engine.setCurrentLevel(0.8f);
        engine.start();
        clock.advance(0); // the first tick comes at once
        const QList<qreal> target = engine.barHeights();
        QVERIFY(target.first() > WaveformEngine::flatHeight);
        QVERIFY(bars.isAnimating());
        clock.advance(30);
        for (qsizetype i = 0; i < target.size(); ++i)
            QCOMPARE(bars.shownHeights().at(i), target.at(i) / 2);

        // Stopped half way: the bars ease from where they are down to flat.
        engine.stop();
        const QList<qreal> halfway = bars.shownHeights();
        clock.advance(LevelBars::easeMs / 2);
        for (qsizetype i = 0; i < target.size(); ++i)
            QCOMPARE(bars.shownHeights().at(i), (halfway.at(i) + WaveformEngine::flatHeight) / 2);
        clock.advance(LevelBars::easeMs);
        QCOMPARE(bars.shownHeights(), QList<qreal>(WaveformEngine::barCount, WaveformEngine::flatHeight));
        QVERIFY(!bars.isAnimating());
        QCOMPARE(clock.pendingCount(), 0);
    }

    // While the bars move the meter asks for frames with the engine's ticks, every tick or every second one as its
    // renderer allows, evenly spaced; none once they rest.
    void framesComeAtTheMetersRate_data()
    {
        QTest::addColumn<bool>("inSoftwareWindow");
        QTest::addColumn<int>("framesPerSecond");
        QTest::newRow("without a window") << false << 30;
        // The last row: the scene graph's choice holds for every window made afterwards.
        QTest::newRow("software renderer") << true << 15;
    }
    void framesComeAtTheMetersRate()
    {
        QFETCH(bool, inSoftwareWindow);
        QFETCH(int, framesPerSecond);
        std::unique_ptr<QQuickWindow> window;
        if (inSoftwareWindow) {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            window = std::make_unique<QQuickWindow>();
            QCOMPARE(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        }
        FakeClock clock;
        WaveformEngine engine(&clock);
        LevelBars bars(&clock, nullptr);
        if (window)
            bars.setParentItem(window->contentItem());
        QCOMPARE(bars.frameIntervalMs(), 1000 / framesPerSecond);
        bars.setEngine(&engine);
        engine.setCurrentLevel(0.8f);
        engine.start();
        clock.advance(0);

        // A second of speech, the clock moving a millisecond at a time.
        QList<qint64> frameTimes;
        int frames = bars.frameCount();
        for (int ms = 1; ms <= 1000; ++ms) {
            clock.advance(1);
            if (bars.frameCount() != frames)
                frameTimes.append(ms);
            frames = bars.frameCount();
        }
        QVERIFY2(qAbs(frameTimes.size() - framesPerSecond) <= 1, qPrintable(QString::number(frameTimes.size())));
        for (qsizetype i = 1; i < frameTimes.size(); ++i)
            QVERIFY(qAbs(frameTimes.at(i) - frameTimes.at(i - 1) - bars.frameIntervalMs()) <= 1);

        // Stopped: the bars ease down to flat with a few more frames, then nothing is asked.
        engine.stop();
        clock.advance(1000);
        QCOMPARE(bars.shownHeights(), QList<qreal>(WaveformEngine::barCount, WaveformEngine::flatHeight));
        QCOMPARE(clock.pendingCount(), 0);
        frames = bars.frameCount();
        clock.advance(1000);
        QCOMPARE(bars.frameCount(), frames);
    }
};

QTEST_MAIN(TestWaveformEngine)
#include "tst_waveformengine.moc"
