// The set-up's package installs, against stand-ins of apt-get, apt-cache, dpkg-query and sudo on PATH that answer from
// files and log every call: which packages each command asks for on which machine, and that apt never removes one.

#include "ProcessRun.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// A plan that removes packages is refused under --no-remove, with apt's summary of what it would have done.
constexpr auto kAptGet = R"(#!/bin/bash
echo "apt-get $*" >> "$FAKE/log"
case " $* " in *" -s "*)
  if [[ " $* " == *" --no-remove "* ]] && grep -q '^Remv ' "$FAKE/plan"; then
    echo "The following packages will be REMOVED:"
    sed -n 's/^Remv \([^ ]*\).*/\1/p' "$FAKE/plan" | paste -sd' ' - | sed 's/^/  /'
    echo "The following NEW packages will be installed:"
    sed -n 's/^Inst \([^ ]*\).*/\1/p' "$FAKE/plan" | paste -sd' ' - | sed 's/^/  /'
    echo "E: Packages need to be removed but remove is disabled."
    exit 100
  fi
  cat "$FAKE/plan" ;;
esac
)";
// Gives the same text whatever it is asked, so a test's "depends" must hold the entries of all the
// packages in its plan.
constexpr auto kAptCache = R"(#!/bin/bash
cat "$FAKE/depends"
)";
// dpkg-query -W -f=FORMAT PACKAGE...: "name installed" for the packages listed in "installed", "name hold" for those
// listed in "held" (the others it knows, as "name install"), a package's relations from "relations".
constexpr auto kDpkgQuery = R"(#!/bin/bash
format="$2"
shift 2
case "$format" in
  *Want*) for p in "$@"; do
            if grep -qx "$p" "$FAKE/held"; then echo "$p hold"; elif grep -qx "$p" "$FAKE/installed"; then echo "$p install"; fi
          done ;;
  *Status*) for p in "$@"; do if grep -qx "$p" "$FAKE/installed"; then echo "$p installed"; fi; done ;;
  *Conflicts*) grep "^$1"$'\t' "$FAKE/relations" | cut -f2- ;;
esac
)";
constexpr auto kSudo = R"(#!/bin/bash
exec "$@"
)";
} // namespace

class TestInstallDeps : public QObject
{
    Q_OBJECT

    struct Machine {
        QTemporaryDir dir;
        // Stays -1 until a script has run to its end, so it can't be taken for a success.
        int exitCode = -1;
        QString errors;

        // Opening for writing empties an existing file, so setUp() can be called again on the same
        // machine. A short write counts as failure. Programs get the owner's execute bit, without
        // which they would not be run from PATH.
        bool write(const QString &name, const QByteArray &text, bool program = false)
        {
            QFile file(dir.path() + u'/' + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
                return false;
            return !program || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
        // Stops at the first file that can't be written. The log is written empty, both because
        // log() expects the file and so that a second setUp() forgets earlier calls. The default
        // plan only installs, so a test that doesn't care about the plan gets an install that goes
        // through.
        bool setUp(const QByteArray &installed, const QByteArray &plan = "Inst sox (14.4.2 Debian:12)\n",
                   const QByteArray &depends = {}, const QByteArray &relations = {}, const QByteArray &held = {})
        {
            return dir.isValid() && write(u"apt-get"_s, kAptGet, true) && write(u"apt-cache"_s, kAptCache, true)
                && write(u"dpkg-query"_s, kDpkgQuery, true) && write(u"sudo"_s, kSudo, true)
                && write(u"installed"_s, installed) && write(u"plan"_s, plan) && write(u"depends"_s, depends)
                && write(u"relations"_s, relations) && write(u"held"_s, held) && write(u"log"_s, {});
        }
        // Runs a script from the source tree. On a false return exitCode and errors keep their
        // former values, so the tests check the return value first.
        bool run(const QString &script, const QStringList &arguments)
        {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"FAKE"_s, dir.path());
            environment.insert(u"PATH"_s, dir.path() + u':' + environment.value(u"PATH"_s));
            QProcess process;
            process.setProcessEnvironment(environment);
            if (!runToEnd(process, u"bash"_s,
                          QStringList{QStringLiteral(ZANTOC_SOURCE_DIR "/scripts/") + script} + arguments, 30000))
                return false;
            exitCode = process.exitCode();
            errors = QString::fromUtf8(process.readAllStandardError());
            return true;
        }
        [[nodiscard]] QStringList log() const
        {
            QFile file(dir.path() + u"/log"_s);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                                  : QStringList();
        }
        /** The packages of the install apt was asked to plan. */
        [[nodiscard]] QStringList planned() const
        {
            // Five words come before the packages: apt-get, install, -s, --no-install-recommends
            // and --no-remove. No dry run, or more than one, gives an empty list.
            const QStringList simulated = log().filter(u"apt-get install -s "_s);
            return simulated.size() == 1 ? simulated.first().split(u' ').mid(5) : QStringList();
        }
    };

private Q_SLOTS:
    // What each command installs on a machine that has none of it yet, and which sound server the tests get.
    void packagesOfEachCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("installed");
        // Neither list is complete: other packages may be planned without failing a row. Only the
        // ones named here are checked.
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QStringList>("unwanted");
        const QStringList app{u"cmake"_s,
                              u"qt6-base-dev"_s,
                              u"qml6-module-qtquick-controls"_s,
                              u"qml6-module-qtquick-dialogs"_s,
                              u"qml6-module-qt-labs-folderlistmodel"_s,
                              u"libpulse-dev"_s,
                              u"at-spi2-core"_s,
                              u"fonts-wqy-microhei"_s,
                              u"libpocketsphinx-dev"_s,
                              u"pocketsphinx-en-us"_s,
                              u"xdg-utils"_s,
                              u"desktop-file-utils"_s};
        const QStringList testTools{u"xvfb"_s, u"openbox"_s, u"trayer"_s,           u"espeak-ng"_s,
                                    u"sox"_s,  u"python3"_s, u"pulseaudio-utils"_s, u"libglib2.0-bin"_s};
        const QStringList pulseAudio{u"pulseaudio"_s};
        const QStringList pipeWire{u"pipewire-bin"_s, u"libpipewire-0.3-modules"_s, u"libspa-0.2-modules"_s,
                                   u"wireplumber"_s};
        // Running the app needs none of the test tools and no sound server.
        QTest::newRow("run") << u"run"_s << QByteArray() << app
                             << testTools + pulseAudio + pipeWire + QStringList{u"qml6-module-qttest"_s};
        // PipeWire packages on the machine make no difference to the run command.
        QTest::newRow("run on a PipeWire desktop")
            << u"run"_s << QByteArray("pipewire-audio\npipewire-pulse\n") << app << testTools + pulseAudio + pipeWire;
        // With no sound server to go by, the tests get PulseAudio. In the next two rows either one
        // of the PipeWire packages is enough to switch to the PipeWire set, and pulseaudio is then
        // left out.
        QTest::newRow("test") << u"test"_s << QByteArray() << app + testTools + pulseAudio << pipeWire;
        QTest::newRow("test with pipewire-pulse")
            << u"test"_s << QByteArray("pipewire-pulse\n") << app + testTools + pipeWire << pulseAudio;
        QTest::newRow("test with pipewire-audio")
            << u"test"_s << QByteArray("pipewire-audio\n") << app + testTools + pipeWire << pulseAudio;
        // Leaving out is decided package by package: the missing ones are still asked for.
        QTest::newRow("what is installed is not asked for")
            << u"test"_s << QByteArray("cmake\nxvfb\npulseaudio\n") << QStringList{u"qt6-base-dev"_s, u"sox"_s}
            << QStringList{u"cmake"_s, u"xvfb"_s, u"pulseaudio"_s};
    }
    void packagesOfEachCommand()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, installed);
        QFETCH(QStringList, wanted);
        QFETCH(QStringList, unwanted);
        Machine machine;
        // The default plan names only sox, whatever is asked for. That is enough here, because the
        // checks look at the packages on the command line and not at the plan.
        QVERIFY(machine.setUp(installed));
        QVERIFY(machine.run(u"install-deps.sh"_s, {command}));
        QVERIFY2(machine.exitCode == 0, qPrintable(machine.errors));
        const QStringList planned = machine.planned();
        // As every row wants something, an empty plan fails here, before the last log entry is
        // read below.
        for (const QString &package : wanted)
            QVERIFY2(planned.contains(package), qPrintable(package));
        for (const QString &package : unwanted)
            QVERIFY2(!planned.contains(package), qPrintable(package));
        // The install itself, with the packages planned, never removing one.
        QCOMPARE(machine.log().constLast(),
                 u"apt-get install -y -qq --no-install-recommends --no-remove "_s + planned.join(u' '));
    }

    void nothingMissingNothingRun()
    {
        Machine machine;
        // The first run is only there to learn the full list of packages, so this test needs no
        // copy of it.
        QVERIFY(machine.setUp({}));
        QVERIFY(machine.run(u"install-deps.sh"_s, {u"run"_s}));
        QVERIFY2(machine.exitCode == 0, qPrintable(machine.errors));
        // Every package reported installed: apt is not called at all.
        const QStringList planned = machine.planned();
        QVERIFY(machine.setUp(planned.join(u'\n').toUtf8() + '\n'));
        QVERIFY(machine.run(u"install-deps.sh"_s, {u"run"_s}));
        QCOMPARE(machine.exitCode, 0);
        // Not even the package lists are updated when there is nothing to install.
        QCOMPARE(machine.log(), QStringList());
    }

    void commandIsRequired_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("usage");
        QTest::newRow("no command") << u"install-deps.sh"_s << QStringList()
                                    << u"usage: ./scripts/install-deps.sh run|test\n"_s;
        QTest::newRow("unknown command") << u"install-deps.sh"_s << QStringList{u"all"_s}
                                         << u"usage: ./scripts/install-deps.sh run|test\n"_s;
        QTest::newRow("no package") << u"apt-install.sh"_s << QStringList()
                                    << u"usage: ./scripts/apt-install.sh PACKAGE...\n"_s;
    }
    void commandIsRequired()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, arguments);
        QFETCH(QString, usage);
        Machine machine;
        QVERIFY(machine.setUp({}));
        QVERIFY(machine.run(script, arguments));
        // 2 tells wrong usage apart from the 1 of a refused install.
        QCOMPARE(machine.exitCode, 2);
        // The whole of standard error is compared, so a stray warning from the shell would fail
        // the row as well.
        QCOMPARE(machine.errors, usage);
        QCOMPARE(machine.log(), QStringList());
    }

    // An install that would remove a package changes nothing, and one line says who conflicts with whom and what
    // would go.
    void removalRefusedInOneLine_data()
    {
        // What apt would do, with one "Remv" or "Inst" line for each package. The removed packages
        // are named in the message in this order.
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QByteArray>("depends");
        QTest::addColumn<QByteArray>("relations");
        // The message without the script name, which the test puts in front.
        QTest::addColumn<QString>("line");
        // The Debian 12 GNOME desktop: gnome-core needs pipewire-audio, which conflicts with pulseaudio.
        QTest::newRow("an installed package conflicts with a new one")
            << QByteArray("Remv task-gnome-desktop [3.73]\nRemv gnome-core [1:44+1]\nRemv pipewire-audio [0.3.65-3]\n"
                          "Inst pulseaudio (16.1+dfsg1-2+b1 Debian:12.11/stable [amd64])\n"
                          "Conf pulseaudio (16.1+dfsg1-2+b1 Debian:12.11/stable [amd64])\n")
            << QByteArray("pulseaudio\n  Breaks: <pulseaudio-module-x11>\n")
            << QByteArray("pipewire-audio\tpulseaudio, pulseaudio-module-bluetooth, \n")
            << u"pipewire-audio conflicts with pulseaudio: apt would remove task-gnome-desktop, gnome-core, "
               u"pipewire-audio; nothing was changed"_s;
        // The other direction: the conflict is in the new package's apt-cache entry. It is listed
        // under both Conflicts and Breaks, yet the message names the pair once. The Breaks of
        // libpipewire-0.3-0 concerns no removed package and is not mentioned.
        QTest::newRow("a new package conflicts with an installed one")
            << QByteArray("Inst libpipewire-0.3-0 (0.3.65-3 Debian:12.11/stable [amd64])\n"
                          "Remv pipewire-media-session [0.4.2-3]\n"
                          "Inst wireplumber (0.4.13-1 Debian:12.11/stable [amd64])\n")
            << QByteArray("libpipewire-0.3-0\n  Breaks: <libpipewire0.2>\nwireplumber\n"
                          "  Conflicts: pipewire-media-session\n  Breaks: pipewire-media-session\n")
            << QByteArray("pipewire-media-session\t, \n")
            << u"wireplumber conflicts with pipewire-media-session: apt would remove pipewire-media-session; "
               u"nothing was changed"_s;
        // Versions such as "(<< 4)" are dropped and alternatives split at the bar, so foo's
        // relations name baz twice but give one pair. Conflicts found from the new package come
        // before those found from the installed one.
        QTest::newRow("both ways, versioned")
            << QByteArray("Remv foo [1]\nRemv bar [2]\nInst baz (3 Debian:12.11/stable [amd64])\n")
            << QByteArray("baz\n  Breaks: bar\n") << QByteArray("foo\tbaz (<< 4), qux | baz, \nbar\t, \n")
            << u"baz conflicts with bar, foo conflicts with baz: apt would remove foo, bar; nothing was changed"_s;
        // With no conflict to name, the message starts at what apt would remove.
        QTest::newRow("no relation named")
            << QByteArray("Remv foo [1]\nInst baz (3 Debian:12.11/stable [amd64])\n") << QByteArray("baz\n")
            << QByteArray() << u"apt would remove foo; nothing was changed"_s;
    }
    void removalRefusedInOneLine()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QByteArray, depends);
        QFETCH(QByteArray, relations);
        QFETCH(QString, line);
        Machine machine;
        QVERIFY(machine.setUp({}, plan, depends, relations));
        QVERIFY(machine.run(u"apt-install.sh"_s, {u"pulseaudio"_s, u"wireplumber"_s}));
        QCOMPARE(machine.exitCode, 1);
        QCOMPARE(machine.errors, u"./scripts/apt-install.sh: "_s + line + u'\n');
        QCOMPARE(machine.log(),
                 QStringList({u"apt-get update -qq"_s,
                              u"apt-get install -s --no-install-recommends --no-remove pulseaudio wireplumber"_s}));
    }

    // An install that would install, upgrade or downgrade a package held with apt-mark hold changes nothing either, and
    // one line names the held packages: apt's dry run shows them and passes, and the install itself would stop. A held
    // package the install leaves alone stops nothing.
    void heldPackageRefusedInOneLine_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QByteArray>("installed");
        // Answers dpkg-query's question for the wanted state. It is kept apart from "installed"
        // because a package can be held without being installed, as in the first row.
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QString>("line");
        // As Debian 12's apt plans it (LC_ALL=C apt-get install -s --no-install-recommends --no-remove) for a package
        // held while not installed.
        QTest::newRow("a new package") << QByteArray(
            "Reading package lists...\nBuilding dependency tree...\nReading state information...\n"
            "The following NEW packages will be installed:\n  pulseaudio\n"
            "The following held packages will be changed:\n  pulseaudio\n"
            "0 upgraded, 1 newly installed, 0 to remove and 0 not upgraded.\n"
            "Inst pulseaudio (16.1+dfsg1-2+b1 Debian:12.11/stable [amd64])\n"
            "Conf pulseaudio (16.1+dfsg1-2+b1 Debian:12.11/stable [amd64])\n")
                                       << QByteArray() << QByteArray("pulseaudio\n")
                                       << u"apt would change the held package pulseaudio; nothing was changed"_s;
        // The bracketed version marks an upgrade of an installed package. Two of the three are
        // held, so the message uses the plural, names both in the plan's order and leaves out
        // wireplumber.
        QTest::newRow("an upgrade and a new package, among others")
            << QByteArray("Inst libpipewire-0.3-0 [0.3.65-2] (0.3.65-3 Debian:12.11/stable [amd64])\n"
                          "Inst wireplumber (0.4.13-1 Debian:12.11/stable [amd64])\n"
                          "Inst pulseaudio (16.1+dfsg1-2+b1 Debian:12.11/stable [amd64])\n")
            << QByteArray("libpipewire-0.3-0\n") << QByteArray("libpipewire-0.3-0\npulseaudio\n")
            << u"apt would change the held packages libpipewire-0.3-0, pulseaudio; nothing was changed"_s;
        // sox is held but not in the plan. The empty line stands for no refusal, so this row
        // expects the install to go ahead.
        QTest::newRow("a held package left alone")
            << QByteArray("Inst pulseaudio (16.1+dfsg1-2+b1 Debian:12.11/stable [amd64])\n") << QByteArray("sox\n")
            << QByteArray("sox\n") << QString();
    }
    void heldPackageRefusedInOneLine()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QByteArray, installed);
        QFETCH(QByteArray, held);
        QFETCH(QString, line);
        Machine machine;
        QVERIFY(machine.setUp(installed, plan, {}, {}, held));
        QVERIFY(machine.run(u"apt-install.sh"_s, {u"pulseaudio"_s, u"wireplumber"_s}));
        // These two calls come first in every row, since held packages are only found after the
        // dry run has passed.
        QStringList calls{u"apt-get update -qq"_s,
                          u"apt-get install -s --no-install-recommends --no-remove pulseaudio wireplumber"_s};
        if (line.isEmpty()) {
            // The script's errors are shown if this fails, as they say which step refused.
            QVERIFY2(machine.exitCode == 0, qPrintable(machine.errors));
            // The real install has the same packages and still has --no-remove, so it keeps to the
            // rule the dry run was checked under.
            calls.append(u"apt-get install -y -qq --no-install-recommends --no-remove pulseaudio wireplumber"_s);
        } else {
            QCOMPARE(machine.exitCode, 1);
            QCOMPARE(machine.errors, u"./scripts/apt-install.sh: "_s + line + u'\n');
        }
        // Compares the whole list in order, so a refused row fails if the install was run after
        // all.
        QCOMPARE(machine.log(), calls);
    }
};

QTEST_GUILESS_MAIN(TestInstallDeps)
#include "tst_installdeps.moc"
