/*
 * Tests the hotwords page's logic without a window: first the pure text rules for input, import
 * and export and the tag model's signals, then the view model against a local development server.
 * A test seeds the server, loads the same list into the store the view model reads, starts an
 * action and polls until its busy flag falls, then compares the server's list, the messages and
 * the count. Message timers run on a fake clock that the tests move by hand. Scripted statuses
 * make single routes fail.
 */
#include "CrashLogText.h"
#include "FakeClock.h"
#include "FileSizeLimit.h"
#include "HotwordsRoutes.h"
#include "HotwordsServerRig.h"
#include "Pages/Settings/HotwordsFile.h"
#include "Pages/Settings/HotwordsViewModel.h"
#include "Stores/HotwordsStore.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened gives a marker text, so a missing file is not mistaken for an empty
// one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Members are released by their destructors in reverse order, so the rig goes before the
// environment it was created in.
class TestHotwordsViewModel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<HotwordsServerRig> m_rig;
    std::unique_ptr<FakeClock> m_clock;

    // Borrowed from m_rig and set once in initTestCase(); it must not be used after the rig is
    // gone.
    DevServer *m_server = nullptr;
    HotwordsRouteState *serverState() { return m_rig->state(); }
    QStringList serverTexts() { return m_rig->serverTexts(); }
    HotwordsStore *store() { return m_rig->store(); }

    /** Seeds the server and loads the same list into the store. */
    void seedAndFetch(const QStringList &texts)
    {
        // The server and the store have to agree before a view model acts: duplicates are judged
        // by the store's list, without asking the server. A failed check in here leaves this
        // helper only, not the calling test.
        m_rig->seed(texts);
        QVERIFY(m_rig->fetch());
        QCOMPARE(store()->hotwords().size(), texts.size());
    }

    // Creates the folder when it is missing and returns an empty string when the file cannot be
    // opened. The name is used as given, so a test can put control characters in it.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_env->path() + u"/files/"_s + name;
        QDir().mkpath(m_env->path() + u"/files"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<TestEnv>();
        m_rig = std::make_unique<HotwordsServerRig>();
        QVERIFY(m_rig->start());
        m_server = &m_rig->server();
    }

    void init()
    {
        // Runs before every data row as well. The rig's reset takes the installed clock and starts
        // the request log afresh, which adding() relies on when it counts the POSTs of its own
        // row.
        m_clock = std::make_unique<FakeClock>();
        Clock::install(m_clock.get());
        QVERIFY(m_rig->reset(m_clock.get()));
    }

    void cleanup()
    {
        // The rig stops while the clock still exists, since it was handed a pointer to it.
        m_rig->stop();
        Clock::install(nullptr);
        m_clock.reset();
    }

    // --- Pure rules ---------------------------------------------------------------------------------------------

    void splitInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("one word") << u"  Kubernetes "_s << QStringList{u"Kubernetes"_s};
        // Blanks on either side of a comma go, tabs included.
        QTest::newRow("commas and blanks") << u"a, b ,\tc"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("only commas and blanks") << u" , ,, "_s << QStringList{};
        // Splitting does not remove repeats.
        QTest::newRow("repeats kept, order kept") << u"b,a,b"_s << QStringList{u"b"_s, u"a"_s, u"b"_s};
        // The ASCII comma is the separator; a line break or the full-width comma U+FF0C stays
        // inside the word.
        QTest::newRow("line break is no separator") << u"a\nb,c"_s << QStringList{u"a\nb"_s, u"c"_s};
        QTest::newRow("full-width comma is no separator") << u"a\uff0cb"_s << QStringList{u"a\uff0cb"_s};
    }
    void splitInput()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, words);
        QCOMPARE(HotwordsViewModel::splitInput(input), words);
    }

    void firstField_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << u"Kubernetes"_s << u"Kubernetes"_s;
        // Outside quotes a run of blanks becomes one space; the quoted case below keeps its
        // blanks, even at the ends.
        QTest::newRow("inner runs folded") << u"a  \t b"_s << u"a b"_s;
        QTest::newRow("before the first comma, trimmed") << u"  word ,note,x"_s << u"word"_s;
        // Inside quotes a doubled quote stands for one, and what follows the closing quote's comma
        // is ignored.
        QTest::newRow("quoted with doubled quote") << u"\"ab\"\"c\",d"_s << u"ab\"c"_s;
        QTest::newRow("unterminated quote takes the rest") << u"\"abc, def"_s << u"abc, def"_s;
        QTest::newRow("quoted keeps inner spaces") << u"\"  a b  \""_s << u"  a b  "_s;
        QTest::newRow("leading comma gives nothing") << u",b"_s << QString();
        // Undoes the protection that exportField() adds: an apostrophe is dropped when a formula
        // sign or another apostrophe follows it.
        QTest::newRow("protected formula") << u"'=SUM(A1)"_s << u"=SUM(A1)"_s;
        QTest::newRow("protected apostrophe") << u"''til"_s << u"'til"_s;
        // No protection was added here, as a letter follows, so the apostrophe belongs to the
        // word.
        QTest::newRow("apostrophe before a letter stays") << u"'til"_s << u"'til"_s;
    }
    void firstField()
    {
        QFETCH(QString, line);
        QFETCH(QString, field);
        QCOMPARE(HotwordsFile::firstField(line), field);
    }

    void parseImport_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The two flags separate two failures that importFile() reports differently: bytes that
        // are not text give "Failed to read file", text without a non-blank line gives "Invalid
        // CSV file".
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("hasLines");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("plain lines") << QByteArray("alpha\nbeta\ngamma") << true << true
                                     << QStringList{u"alpha"_s, u"beta"_s, u"gamma"_s};
        QTest::newRow("CRLF like LF") << QByteArray("alpha\r\nbeta\r\n") << true << true
                                      << QStringList{u"alpha"_s, u"beta"_s};
        // The three bytes of the UTF-8 mark would otherwise become part of the first word.
        QTest::newRow("byte-order mark dropped")
            << QByteArray("\xEF\xBB\xBFword,1\n") << true << true << QStringList{u"word"_s};
        // A header is not recognised as one: "term" is returned like the other words.
        QTest::newRow("CSV with quotes and header")
            << QByteArray("term,note\n\"a, b\",x\n\"say \"\"hi\"\"\",y\n") << true << true
            << QStringList{u"term"_s, u"a, b"_s, u"say \"hi\""_s};
        QTest::newRow("empty and blank lines skipped")
            << QByteArray("\n  \t\nword\n\n") << true << true << QStringList{u"word"_s};
        QTest::newRow("only blanks") << QByteArray(" \n\t\r\n") << true << false << QStringList{};
        // Both lines have content but an empty first field, so hasLines is true while no value
        // results.
        QTest::newRow("every line starts with a comma") << QByteArray(",a\n,b") << true << true << QStringList{};
        // The limit of 64 characters is not applied while parsing.
        QTest::newRow("over-long line kept for the store to judge")
            << QString(100, u'x').toUtf8() << true << true << QStringList{QString(100, u'x')};
        // In UTF-8 the byte E9 starts a three-byte sequence, and a line feed cannot continue it,
        // so the whole file is refused rather than read with a replacement character.
        QTest::newRow("not UTF-8") << QByteArray("caf\xE9\n") << false << false << QStringList{};
        QTest::newRow("Chinese") << QByteArray("\xE8\xAF\x8D\xE8\xAF\xAD\n") << true << true
                                 << QStringList{u"\u8BCD\u8BED"_s};
    }
    void parseImport()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QFETCH(bool, hasLines);
        QFETCH(QStringList, values);
        const HotwordsFile::ImportParse parsed = HotwordsFile::parseImport(bytes);
        QCOMPARE(parsed.readable, readable);
        QCOMPARE(parsed.hasLines, hasLines);
        QCOMPARE(parsed.values, values);
    }

    // Each row gives a word, its field in the file and what firstField() makes of that field. The
    // word comes back unchanged in every row but the one with the line break, which is folded to a
    // space.
    void exportField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("plain") << u"Kubernetes"_s << u"Kubernetes"_s << u"Kubernetes"_s;
        QTest::newRow("comma") << u"a,b"_s << u"\"a,b\""_s << u"a,b"_s;
        QTest::newRow("quote") << u"say \"hi\""_s << u"\"say \"\"hi\"\"\""_s << u"say \"hi\""_s;
        QTest::newRow("starts with a quote") << u"\"x"_s << u"\"\"\"x\""_s << u"\"x"_s;
        // Without the quotes the blanks at the ends would be trimmed on reading.
        QTest::newRow("leading and trailing blanks") << u" a "_s << u"\" a \""_s << u" a "_s;
        QTest::newRow("line break folded") << u"a\nb"_s << u"a b"_s << u"a b"_s;
        QTest::newRow("formula =") << u"=SUM(A1:A9)"_s << u"'=SUM(A1:A9)"_s << u"=SUM(A1:A9)"_s;
        // The apostrophe is added first and the comma then calls for quotes, so it ends up inside
        // them.
        QTest::newRow("formula + with comma") << u"+1,2"_s << u"\"'+1,2\""_s << u"+1,2"_s;
        QTest::newRow("formula -") << u"-v"_s << u"'-v"_s << u"-v"_s;
        QTest::newRow("formula @") << u"@home"_s << u"'@home"_s << u"@home"_s;
        // A word's own leading apostrophe is doubled. Reading drops one, so 'til becomes ''til and
        // then 'til again.
        QTest::newRow("apostrophe") << u"'til"_s << u"''til"_s << u"'til"_s;
        QTest::newRow("apostrophe and formula") << u"'=x"_s << u"''=x"_s << u"'=x"_s;
        QTest::newRow("Chinese") << u"\u8BCD\u8BED"_s << u"\u8BCD\u8BED"_s << u"\u8BCD\u8BED"_s;
    }
    void exportField()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QFETCH(QString, readBack);
        QCOMPARE(HotwordsFile::exportField(text), field);
        QCOMPARE(HotwordsFile::firstField(HotwordsFile::exportField(text)), readBack);
    }

    // Words that need quoting, protection or neither go out and come back in the same order. The
    // content has no byte-order mark and no final line break, and an empty list gives no bytes at
    // all.
    void exportContentRoundTrip()
    {
        const QStringList texts{u"a,b"_s, u"=1+1"_s, u"say \"hi\""_s, u"plain"_s, u"'quoted"_s, u"\u8BCD"_s};
        const QByteArray content = HotwordsFile::exportContent(texts);
        QVERIFY(!content.endsWith('\n'));
        QVERIFY(!content.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(HotwordsFile::parseImport(content).values, texts);
        QCOMPARE(HotwordsFile::exportContent({}), QByteArray());
        // Only the shape of the date is checked, so the test does not depend on the day it runs.
        QVERIFY(QRegularExpression(u"^hotwords_\\d{4}-\\d{2}-\\d{2}\\.csv$"_s)
                    .match(HotwordsFile::suggestedFileName())
                    .hasMatch());
    }

    // The model has to report single rows inserted, removed or changed, not a reset, which would
    // make a view rebuild all its delegates.
    void tagModel()
    {
        HotwordTagModel model;
        const auto item = [](const QString &id) { return HotwordItem{id, u"t-"_s + id, {}, {}}; };
        // Filled before the spies are attached, so this first change is not counted.
        model.setItems({item(u"b"_s), item(u"c"_s)});
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // Going from b, c to a, b, c is one insertion at row 0; argument 1 of rowsInserted is the
        // first new row.
        model.setItems({item(u"a"_s), item(u"b"_s), item(u"c"_s)});
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(model.textAt(0), u"t-a"_s);

        // Marking b changes one row and gives one dataChanged; b is at row 1 since a was put
        // before it.
        model.setDeletingIds({u"b"_s});
        QCOMPARE(changed.size(), 1);
        QVERIFY(model.isDeletingAt(1));
        QCOMPARE(model.data(model.index(1), HotwordTagModel::IsDeletingRole).toBool(), true);

        // Dropping b removes row 1 alone.
        model.setItems({item(u"a"_s), item(u"c"_s)});
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.roleNames().value(HotwordTagModel::IdRole), QByteArray("hotwordId"));
    }

    // --- Against the development server -----------------------------------------------------------------------------

    void adding_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("input");
        // Kept as text so that an empty value can mean that no failure is scripted; adding()
        // converts it to a number.
        QTest::addColumn<QString>("scenarioStatus");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("serverAfter");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("fieldCleared");
        // The number of POST requests expected. Zero means the input was settled locally, without
        // the server.
        QTest::addColumn<int>("sent");

        // One character over the limit of 64.
        const QString longWord(65, u'x');
        QTest::newRow("one word") << QStringList{} << u" Kubernetes "_s << QString() << 1000
                                  << QStringList{u"Kubernetes"_s} << u"Added 1 hotword(s)"_s << QString() << true << 1;
        // a is sent before b, and the server lists the newest first, so the result reads b, a.
        QTest::newRow("two words, first first")
            << QStringList{} << u"a, b"_s << QString() << 1000 << QStringList{u"b"_s, u"a"_s} << u"Added 2 hotword(s)"_s
            << QString() << true << 2;
        QTest::newRow("only commas") << QStringList{} << u" ,, "_s << QString() << 1000 << QStringList{} << QString()
                                     << QString() << false << 0;
        // The store already holds the word, so nothing is sent and the typed text stays in the
        // field.
        QTest::newRow("duplicate") << QStringList{u"a"_s} << u"a"_s << QString() << 1000 << QStringList{u"a"_s}
                                   << QString() << u"All words already exist or invalid"_s << false << 0;
        QTest::newRow("too long alone") << QStringList{} << longWord << QString() << 1000 << QStringList{} << QString()
                                        << u"'%1' too long (max 64 characters)"_s.arg(longWord) << false << 0;
        // One word added is enough for success: the too-long word is passed over without an error
        // and the field is cleared.
        QTest::newRow("too long, then a new word")
            << QStringList{} << longWord + u",ok"_s << QString() << 1000 << QStringList{u"ok"_s}
            << u"Added 1 hotword(s)"_s << QString() << true << 1;
        // Unlike a duplicate this is sent, since it is the server that refuses it.
        QTest::newRow("limit reached (429)") << QStringList{u"a"_s} << u"b"_s << QString() << 1 << QStringList{u"a"_s}
                                             << QString() << u"Hotword limit reached"_s << false << 1;
        QTest::newRow("server error text") << QStringList{} << u"b"_s << u"500"_s << 1000 << QStringList{} << QString()
                                           << u"scripted failure"_s << false << 1;
    }
    void adding()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, input);
        QFETCH(QString, scenarioStatus);
        QFETCH(int, limit);
        QFETCH(QStringList, serverAfter);
        QFETCH(QString, success);
        QFETCH(QString, error);
        QFETCH(bool, fieldCleared);
        QFETCH(int, sent);

        seedAndFetch(existing);
        serverState()->limit = limit;
        if (!scenarioStatus.isEmpty())
            m_server->setScenario(u"hotwords.add.status"_s, scenarioStatus.toInt());

        HotwordsViewModel vm;
        vm.setNewText(input);
        // True for the row with only commas too, so being able to add does not promise that a word
        // will be sent.
        QVERIFY(vm.canAdd());
        // The busy flag is set before the call returns, so it can be checked without running the
        // event loop.
        vm.addFromInput();
        // An add that goes to the server runs until the server has answered; a second Return meanwhile sends nothing.
        QCOMPARE(vm.isAdding(), sent > 0);
        if (vm.isAdding())
            vm.addFromInput();
        QTRY_VERIFY(!vm.isAdding());
        serverState()->limit = 1000;

        const QList<RecordedRequest> requests = m_server->requestsTo(u"/api/v1/hotwords"_s);
        // requestsTo() is given a path and no method, so the POSTs are picked out here.
        QCOMPARE(int(std::count_if(requests.begin(), requests.end(),
                                   [](const RecordedRequest &request) { return request.method == "POST"; })),
                 sent);
        QCOMPARE(serverTexts(), serverAfter);
        QCOMPARE(vm.successMessageText(), success);
        QCOMPARE(vm.errorMessageText(), error);
        QCOMPARE(vm.newText().isEmpty(), fieldCleared);
        QCOMPARE(vm.count(), int(serverAfter.size()));

        // Both message lines go 3 s later.
        m_clock->advance(2999);
        QCOMPARE(vm.successMessageText(), success);
        QCOMPARE(vm.errorMessageText(), error);
        m_clock->advance(1);
        QVERIFY(!vm.successMessage());
        QVERIFY(!vm.errorMessage());
    }

    // The first add starts a 3 s timer at 0 and the second message comes at 2000 ms. At 3000 ms
    // the first timer clears it, after one second on show: a new success does not extend the time.
    void secondSuccessIsClearedByTheFirstTimer()
    {
        HotwordsViewModel vm;
        vm.setNewText(u"one"_s);
        vm.addFromInput();
        QTRY_VERIFY(!vm.isAdding());
        m_clock->advance(2000);
        vm.setNewText(u"two"_s);
        vm.addFromInput();
        QTRY_VERIFY(!vm.isAdding());
        QCOMPARE(vm.successMessageText(), u"Added 1 hotword(s)"_s);
        m_clock->advance(1000);
        QVERIFY(!vm.successMessage());
    }

    // The row is marked as being deleted at once and leaves the list after the server has agreed,
    // so a refusal needs nothing to be put back.
    void deletion()
    {
        seedAndFetch({u"keep"_s, u"gone"_s});
        HotwordsViewModel vm;
        QCOMPARE(vm.tags()->rowCount(), 2);
        // Seeded words have the id "srv-" followed by their text.
        vm.deleteHotword(u"srv-gone"_s);
        QVERIFY(vm.deletingIds().contains(u"srv-gone"_s));
        // The row is looked up by id, so the test does not depend on the order of the tags.
        const int goneRow = vm.tags()->idAt(0) == u"srv-gone"_s ? 0 : 1;
        QVERIFY(vm.tags()->isDeletingAt(goneRow));
        QVERIFY(!vm.tags()->isDeletingAt(1 - goneRow));
        QTRY_VERIFY(vm.deletingIds().isEmpty());
        QCOMPARE(serverTexts(), QStringList{u"keep"_s});
        QCOMPARE(vm.tags()->rowCount(), 1);
        QCOMPARE(vm.count(), 1);

        // A refused deletion keeps the tag, no longer dimmed, and shows nothing of its own.
        m_server->setScenario(u"hotwords.delete.status"_s, 500);
        vm.deleteHotword(u"srv-keep"_s);
        QTRY_VERIFY(vm.deletingIds().isEmpty());
        QCOMPARE(vm.tags()->rowCount(), 1);
        QVERIFY(!vm.tags()->isDeletingAt(0));
        QCOMPARE(vm.shownError(), QString());
    }

    // The view model has no error of its own here, so shownError() falls back to the store's.
    // Loading has ended and the list is empty, so the empty state shows together with the error.
    void storeErrorShowsUnlessThePageHasOne()
    {
        m_server->setScenario(u"hotwords.list.status"_s, 503);
        HotwordsViewModel vm;
        QSignalSpy messages(&vm, &HotwordsViewModel::messagesChanged);
        vm.appear();
        QTRY_COMPARE(vm.shownError(), u"scripted failure"_s);
        QVERIFY(!messages.isEmpty());
        QVERIFY(!vm.isLoading());
        QVERIFY(vm.showEmptyState());
    }

    void importFile_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("importStatus");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("error");

        // n1, n2 and n3 are new, d1 and d2 are on the server already: 3 imported, 2 skipped. The
        // lines mix LF, CRLF and a quoted field with a second column.
        QTest::newRow("added and skipped")
            << QStringList{u"d1"_s, u"d2"_s} << QByteArray("n1\nn2\r\nd1\n\"n3\",x\nd2\n") << QString()
            << u"Imported 3 hotwords, skipped 2 duplicates"_s << QString();
        QTest::newRow("added only") << QStringList{} << QByteArray("n1\nn2") << QString() << u"Imported 2 hotwords"_s
                                    << QString();
        QTest::newRow("all skipped") << QStringList{u"a"_s, u"b"_s} << QByteArray("a\nb") << QString()
                                     << u"All hotwords already exist, skipped 2"_s << QString();
        // An empty list goes to the store, which reports nothing added, skipped or failed: no message.
        QTest::newRow("every line starts with a comma")
            << QStringList{} << QByteArray(",a\n,b") << QString() << QString() << QString();
        QTest::newRow("blank file") << QStringList{} << QByteArray("\n \n") << QString() << QString()
                                    << u"Invalid CSV file"_s;
        // The bytes FF and FE cannot occur in UTF-8.
        QTest::newRow("not UTF-8") << QStringList{} << QByteArray("\xff\xfe") << QString() << QString()
                                   << u"Failed to read file"_s;
        // One byte over the limit, reported with the same text as a file that is not UTF-8.
        QTest::newRow("too big") << QStringList{} << QByteArray(HotwordsFile::maxImportBytes + 1, 'a') << QString()
                                 << QString() << u"Failed to read file"_s;
        QTest::newRow("server refuses") << QStringList{} << QByteArray("a\nb") << u"500"_s << QString()
                                        << u"scripted failure"_s;
    }
    void importFile()
    {
        QFETCH(QStringList, existing);
        QFETCH(QByteArray, content);
        QFETCH(QString, importStatus);
        QFETCH(QString, success);
        QFETCH(QString, error);
        seedAndFetch(existing);
        if (!importStatus.isEmpty())
            m_server->setScenario(u"hotwords.import.status"_s, importStatus.toInt());

        HotwordsViewModel vm;
        const QString path = writeFile(u"words.csv"_s, content);
        vm.importFile(QUrl::fromLocalFile(path));
        // The import runs on after importFile() returns, so its messages are read once the flag
        // has fallen.
        QTRY_VERIFY(!vm.isImporting());
        QCOMPARE(vm.successMessageText(), success);
        QCOMPARE(vm.errorMessageText(), error);
        // Errors of an import stay; its success line goes.
        m_clock->advance(3000);
        QVERIFY(!vm.successMessage());
        QCOMPARE(vm.errorMessageText(), error);
    }

    void importLogsAnEscapedFileName()
    {
        HotwordsViewModel vm;
        // A line feed and an escape character are legal in Unix file names. Written raw, they
        // would split the log entry or send control codes to a terminal.
        const QString path = writeFile(u"evil\nline\u001b.txt"_s, "word");
        QVERIFY(!path.isEmpty());
        vm.importFile(QUrl::fromLocalFile(path));
        QTRY_VERIFY(!vm.isImporting());
        const QString log = crashLogText();
        // The log holds a backslash, u and four hex digits in place of each control character. On
        // a failure the last 400 characters of the log are shown.
        QVERIFY2(log.contains(u"handleImport start url=evil\\u000aline\\u001b.txt"_s), qPrintable(log.right(400)));
        QVERIFY(log.contains(u"handleImport done added=1 skipped=0 failed=0"_s));
        // The log may name the file but not the folder it lies in.
        QVERIFY(!log.contains(path));
    }

    void exportWritesWhatImportReads()
    {
        // One word that needs quotes, one that needs both protection and doubled quotes, and one
        // that needs nothing.
        const QStringList texts{u"a,b"_s, u"=HYPERLINK(\"x\")"_s, u"plain"_s};
        seedAndFetch(texts);
        HotwordsViewModel vm;
        // requestExport() returns before the texts are there; this signal says that
        // exportContent() and the file name can be used.
        QSignalSpy ready(&vm, &HotwordsViewModel::exportReady);
        vm.requestExport();
        QTRY_COMPARE(ready.size(), 1);
        QVERIFY(vm.exportFileName().startsWith(u"hotwords_"_s));
        const QString path = m_env->path() + u"/export.csv"_s;
        QVERIFY(vm.saveExport(QUrl::fromLocalFile(path)));
        QCOMPARE(vm.successMessageText(), u"Exported successfully"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes, HotwordsFile::exportContent(serverTexts()));
        QVERIFY(bytes.contains("\"a,b\""));
        // =HYPERLINK("x") gets an apostrophe in front, its two quotes are doubled and the whole
        // field is quoted.
        QVERIFY(bytes.contains("\"'=HYPERLINK(\"\"x\"\")\""));

        // Clearing the server and importing the file back gives the same list.
        seedAndFetch({});
        vm.importFile(QUrl::fromLocalFile(path));
        QTRY_VERIFY(!vm.isImporting());
        // Only the size and the members are compared, since importing may change the order.
        QCOMPARE(serverTexts().size(), texts.size());
        for (const QString &text : texts)
            QVERIFY2(serverTexts().contains(text), qPrintable(text));

        // With the server unreachable the export falls back to the store's own list.
        m_server->setScenario(u"hotwords.export.status"_s, 502);
        vm.requestExport();
        QTRY_COMPARE(ready.size(), 2);
        QCOMPARE(HotwordsFile::parseImport(vm.exportContent()).values.size(), texts.size());
        // A folder that does not exist makes saveExport() return false.
        QVERIFY(!vm.saveExport(QUrl::fromLocalFile(m_env->path() + u"/no/such/folder/x.csv"_s)));
    }

    // A write that fails part-way leaves the file already at the chosen place whole, is reported as a failure and
    // leaves nothing behind; written in full, the new export takes that file's place.
    void failedExportKeepsTheEarlierFile()
    {
        seedAndFetch({u"Kubernetes"_s, u"PostgreSQL"_s, u"WebSocket"_s});
        HotwordsViewModel vm;
        QSignalSpy ready(&vm, &HotwordsViewModel::exportReady);
        vm.requestExport();
        QTRY_COMPARE(ready.size(), 1);
        // In bytes. The content has to be larger than this, or the limited write would succeed and
        // the test would show nothing.
        constexpr rlim_t limit = 8;
        QVERIFY(vm.exportContent().size() > qsizetype(limit));

        // A folder of its own, so that its listing reveals a leftover temporary file.
        QTemporaryDir folder(m_env->path() + u"/export-XXXXXX"_s);
        const QString path = folder.filePath(u"hotwords.csv"_s);
        const QByteArray earlier = "an earlier export\nof other words";
        {
            // The inner block closes the file, so the earlier bytes are on disk before the export
            // starts.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
        }
        // Hidden files are listed too, because a leftover could have a name starting with a dot.
        const auto folderFiles = [&folder] {
            return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        };

        // Starts as true, so the later check for false can pass only if saveExport() itself
        // reported the failure.
        bool saved = true;
        {
            // A file size limit applies to the whole process, so it is held for this one call; the
            // checks come after the block, when files can be written in full again.
            const FileSizeLimit full(limit);
            QVERIFY(full.isSet());
            saved = vm.saveExport(QUrl::fromLocalFile(path));
        }
        QVERIFY(!saved);
        QVERIFY(!vm.successMessage());
        QCOMPARE(fileBytes(path), earlier);
        QCOMPARE(folderFiles(), QStringList{u"hotwords.csv"_s});

        // The same content and path succeed without the limit, so the failure above came from the
        // limit and left the view model usable.
        QVERIFY(vm.saveExport(QUrl::fromLocalFile(path)));
        QCOMPARE(vm.successMessageText(), u"Exported successfully"_s);
        QCOMPARE(fileBytes(path), vm.exportContent());
        QCOMPARE(folderFiles(), QStringList{u"hotwords.csv"_s});
    }

    void clearAll_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("success");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("countAfter");
        QTest::newRow("cleared") << QString() << u"Cleared 3 hotwords"_s << QString() << 0;
        // A refused clearing leaves the three words in the store, so the count stays 3.
        QTest::newRow("server error text") << u"500"_s << QString() << u"scripted failure"_s << 3;
    }
    void clearAll()
    {
        QFETCH(QString, status);
        QFETCH(QString, success);
        QFETCH(QString, error);
        QFETCH(int, countAfter);
        seedAndFetch({u"a"_s, u"b"_s, u"c"_s});
        if (!status.isEmpty())
            m_server->setScenario(u"hotwords.clear.status"_s, status.toInt());
        HotwordsViewModel vm;
        // The number comes from the list as it is before clearing.
        QCOMPARE(vm.clearConfirmMessage(), u"This will delete all 3 hotwords. This action cannot be undone."_s);
        vm.confirmClearAll();
        QVERIFY(vm.isClearing());
        QTRY_VERIFY(!vm.isClearing());
        QCOMPARE(vm.successMessageText(), success);
        QCOMPARE(vm.errorMessageText(), error);
        QCOMPARE(vm.count(), countAfter);
    }

    // Four pieces of work are started with no event loop in between, so the view model is
    // destroyed before an answer can reach it. The clear and export requests must still arrive,
    // once each.
    void workOutlivesThePage()
    {
        auto vm = std::make_unique<HotwordsViewModel>();
        vm->setNewText(u"late"_s);
        vm->addFromInput();
        vm->deleteHotword(u"nothing"_s);
        vm->requestExport();
        vm->confirmClearAll();
        vm.reset();
        QTRY_COMPARE(m_server->requestsTo(u"/api/v1/hotwords/all"_s).size(), 1);
        QTRY_VERIFY(m_server->requestsTo(u"/api/v1/hotwords/export"_s).size() == 1);
        // Goes past the 3 s after which messages are cleared, so a timer still pending would fire
        // now, with the view model gone; the test passes if nothing touches it.
        m_clock->advance(5000);
    }
};

// Runs with a QCoreApplication, as nothing here opens a window.
QTEST_GUILESS_MAIN(TestHotwordsViewModel)
#include "tst_hotwordsviewmodel.moc"
