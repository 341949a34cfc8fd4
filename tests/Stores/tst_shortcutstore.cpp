/*
 * Checks ShortcutStore on two levels: the static rules for key names, validation, parsing and
 * labels, and the state a store keeps in a settings suite. Table-driven tests pair a _data
 * function, which fills the rows, with a function that runs once per row. A store loads during
 * construction, so tests with stored shortcuts write the JSON under storageKey first and build the
 * store afterwards. Those use an in-memory suite; one test goes through a real file to prove that
 * a change survives reopening.
 */
#include "FakeSettingsSuite.h"
#include "Platform/SettingsSuiteJson.h"
#include "Stores/ShortcutStore.h"
#include "TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Text form of a stored value. The store also accepts the same JSON as bytes, which the "bytes"
// row of load_data() covers.
QString json(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Built with the store's own toJson(), so the key names cannot drift from what the loader reads.
// load_data() removes or overwrites keys of the result to get malformed entries.
QJsonObject action(const QString &id, const QStringList &shortcuts, const QStringList &defaults)
{
    return ShortcutAction{id, shortcuts, defaults}.toJson();
}

// These two repeat the store's built-in actions, in its order, and have to change along with them.
// Tests expect them whenever nothing usable is stored.
const ShortcutAction kDictation{u"dictation"_s, {u"RightControl"_s}, {u"RightControl"_s}};
const ShortcutAction kTranslate{u"translate"_s, {u"RightControl+T"_s}, {u"RightControl+T"_s}};

} // namespace

class TestShortcutStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Created once for the class; setShortcutsSavesAndReloads() places its file inside it.
    void initTestCase() { m_env = std::make_unique<TestEnv>(); }

    // Pins the table sizes and some entries, so that adding or dropping a key has to be a
    // deliberate change here too.
    void keyTables()
    {
        const auto &table = ShortcutStore::keyCodeTable();
        QCOMPARE(table.size(), 78);
        // As many distinct names as codes means that no name has two codes, so looking up a code
        // by name has one answer.
        const QList<QString> names = table.values();
        QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), 78);
        // evdev codes, as X11 delivers them minus 8
        QCOMPARE(ShortcutStore::keyCode(u"A"_s), 30);
        QCOMPARE(ShortcutStore::keyCode(u"T"_s), 20);
        QCOMPARE(ShortcutStore::keyCode(u"Escape"_s), 1);
        QCOMPARE(ShortcutStore::keyCode(u"RightControl"_s), 97);
        QCOMPARE(ShortcutStore::keyCode(u"LeftMeta"_s), 125);
        QCOMPARE(ShortcutStore::keyCode(u"F11"_s), 87);
        QCOMPARE(ShortcutStore::keyCode(u"Delete"_s), 111);
        // No code exists for FN, although it is a valid name in shortcuts.
        // storedFnShortcutIsReported() shows what follows from that.
        QCOMPARE(ShortcutStore::keyCode(u"FN"_s), std::nullopt);
        QCOMPARE(ShortcutStore::keyCode(u"a"_s), std::nullopt); // names are case-sensitive
        // minus, equals, backslash, caps lock, keypad 1 and F13 stay out of the table
        for (int absent : {12, 13, 43, 58, 79, 183})
            QVERIFY2(!table.contains(absent), qPrintable(QString::number(absent)));

        QCOMPARE(ShortcutStore::modifierKeys().size(), 9);
        QCOMPARE(ShortcutStore::keyLabelTable().size(), 19);
        QCOMPARE(ShortcutStore::allowedAloneKeys().size(), 20);
        QCOMPARE(ShortcutStore::reservedKeys().size(), 20);
        QCOMPARE(ShortcutStore::needsModifierKeys().size(), 38);
        // every named key of the other tables except FN exists in the key-code table
        for (const auto *set : {&ShortcutStore::allowedAloneKeys(), &ShortcutStore::reservedKeys(),
                                &ShortcutStore::needsModifierKeys()}) {
            // Checks that a code is present, not its value. A name without a code, such as FN,
            // would fail in any of these three sets.
            for (const QString &name : *set)
                QVERIFY2(ShortcutStore::keyCode(name), qPrintable(name));
        }
    }

    // Each row pairs a text with the message expected for it, where an empty message means the
    // shortcut is valid. When changing the rules, note that several rows depend on which check
    // comes first.
    void validate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString ok;
        const QString needsModifier = u"This key must be combined with a modifier"_s;
        QTest::newRow("FN padded") << u" FN "_s << ok;
        QTest::newRow("empty") << u""_s << u"Shortcut cannot be empty"_s;
        QTest::newRow("spaces") << u"   "_s << u"Shortcut cannot be empty"_s;
        QTest::newRow("tab and no-break space") << u"\t\u00A0"_s << u"Shortcut cannot be empty"_s;
        // Trimming removes spaces, tabs and no-break spaces but not line breaks, so this text is
        // not empty and is judged as a single key.
        QTest::newRow("line break is not trimmed") << u"\n"_s << needsModifier;
        // Four keys pass here because all are modifiers, while the next row, three modifiers plus
        // A, has the same number of keys and is over the limit.
        QTest::newRow("four modifiers") << u"LeftShift+RightShift+LeftAlt+LeftMeta"_s << ok;
        QTest::newRow("four keys") << u"LeftMeta+LeftShift+LeftAlt+A"_s << u"Max 3 keys"_s;
        QTest::newRow("F5 alone") << u"F5"_s << u"This key is reserved by the system"_s;
        // A left modifier alone would be grabbed away from every typing chord.
        QTest::newRow("LeftMeta alone") << u"LeftMeta"_s << u"This key is reserved by the system"_s;
        QTest::newRow("LeftShift alone") << u"LeftShift"_s << u"This key is reserved by the system"_s;
        QTest::newRow("LeftControl+LeftAlt") << u"LeftControl+LeftAlt"_s << ok;
        QTest::newRow("RightControl alone") << u"RightControl"_s << ok;
        QTest::newRow("A alone") << u"A"_s << needsModifier;
        QTest::newRow("Space alone") << u"Space"_s << needsModifier;
        QTest::newRow("Home alone") << u"Home"_s << ok;
        QTest::newRow("[ alone") << u"["_s << ok;
        // The minus key has no entry in the key table, but a key on its own meets the modifier
        // rule first. Only with a modifier, as in the next row, does the text get as far as the
        // unsupported-key message.
        QTest::newRow("minus alone") << u"-"_s << needsModifier;
        QTest::newRow("minus with modifier") << u"LeftMeta+-"_s << u"Unsupported key: -"_s;
        // Names are case-sensitive here: "fn" is not the modifier FN but a lone key that needs
        // one.
        QTest::newRow("fn lower case") << u"fn"_s << needsModifier;
        QTest::newRow("FN+T") << u"FN+T"_s << ok;
        QTest::newRow("RightControl+T") << u"RightControl+T"_s << ok;
        // Passing validation does not promise a target: parseTarget() finds no key in the similar
        // text "++" and returns nothing.
        QTest::newRow("pluses only") << u"+++"_s << ok;
        // The rules for keys used alone look at single-key shortcuts only, so two plain keys need
        // no modifier.
        QTest::newRow("two plain keys") << u"Home+End"_s << ok;
        // A repeated key would match as the bare key and swallow it everywhere
        QTest::newRow("A+A") << u"A+A"_s << u"Duplicate key: A"_s;
        // Repeats are found without regard to case, and the message quotes the later spelling: T
        // is met first, t is reported.
        QTest::newRow("repeat differing in case") << u"LeftMeta+T+t"_s << u"Duplicate key: t"_s;
        QTest::newRow("repeated modifier") << u"FN+FN"_s << u"Duplicate key: FN"_s;
    }
    void validate()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        // A valid shortcut gives no value, which becomes an empty string to match the empty error
        // of its row.
        QCOMPARE(ShortcutStore::validate(text).value_or(QString()), error);
    }

    // A target carries two forms of the text: normalized is trimmed but keeps its case and pluses,
    // and keys is the set of lower-case names used for matching.
    void parseTarget_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("FN+T") << u"FN+T"_s << true << u"FN+T"_s << QStringList{u"fn"_s, u"t"_s};
        QTest::newRow("padded") << u" \tRightControl+T "_s << true << u"RightControl+T"_s
                                << QStringList{u"rightcontrol"_s, u"t"_s};
        // Parsing accepts a repeat, and the set folds it into the single key a. This is the
        // bare-key match that validate() guards against by rejecting the text.
        QTest::newRow("A+A") << u"A+A"_s << true << u"A+A"_s << QStringList{u"a"_s};
        // Splitting gives FN, an empty piece, T and another empty piece. The empty ones are left
        // out of the keys, yet the normalized text still shows their pluses.
        QTest::newRow("empty pieces") << u"FN++T+"_s << true << u"FN++T+"_s << QStringList{u"fn"_s, u"t"_s};
        QTest::newRow("pluses only") << u"++"_s << false << QString() << QStringList();
        QTest::newRow("spaces") << u"   "_s << false << QString() << QStringList();
    }
    void parseTarget()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, normalized);
        QFETCH(QStringList, keys);
        const auto target = ShortcutStore::parseTarget(u"dictation"_s, text);
        QCOMPARE(target.has_value(), valid);
        // Rows without a target end here, since the checks below dereference it.
        if (!valid)
            return;
        QCOMPARE(target->actionId, u"dictation"_s);
        QCOMPARE(target->normalized, normalized);
        // Compared as sets because the order of the keys has no meaning for matching.
        QCOMPARE(target->keys, QSet<QString>(keys.cbegin(), keys.cend()));
    }

    // Labels follow the order of the text and skip empty pieces. Keys with an entry in the label
    // table use it, as FN gives "Fn"; others are shown in upper case, as Home gives "HOME".
    void labels_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("FN++T") << u"FN++T"_s << QStringList{u"Fn"_s, u"T"_s};
        QTest::newRow("Home") << u"Home"_s << QStringList{u"HOME"_s};
        // A label needs no known key: "a" has no key code, but it is still shown.
        QTest::newRow("lower a") << u"a"_s << QStringList{u"A"_s};
        QTest::newRow("RightControl+Space") << u"RightControl+Space"_s << QStringList{u"⌃R"_s, u"␣"_s};
    }
    void labels()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, labels);
        QCOMPARE(ShortcutStore::keyLabels(text), labels);
    }

    // The result holds dictation and translate in that order, whatever was stored. Each takes the
    // first stored entry with its id, or the built-in one if there is none, and unknown ids are
    // dropped. If the value does not decode as a whole, both fall back to the built-in actions.
    void load_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QList<ShortcutAction>>("expected");
        const QList<ShortcutAction> builtIn{kDictation, kTranslate};
        QTest::newRow("nothing stored") << QVariant() << builtIn;
        QTest::newRow("only translate")
            << QVariant(json({action(u"translate"_s, {u"LeftMeta+Space"_s}, {u"RightControl+T"_s})}))
            << QList<ShortcutAction>{kDictation, {u"translate"_s, {u"LeftMeta+Space"_s}, {u"RightControl+T"_s}}};
        QTest::newRow("reversed, with an unknown action")
            << QVariant(json({action(u"other"_s, {u"F1"_s}, {}), action(u"translate"_s, {u"Home"_s}, {u"Home"_s}),
                              action(u"dictation"_s, {u"End"_s}, {u"End"_s})}))
            << QList<ShortcutAction>{{u"dictation"_s, {u"End"_s}, {u"End"_s}},
                                     {u"translate"_s, {u"Home"_s}, {u"Home"_s}}};
        // The stored default list is kept as well: after loading, dictation's default is FN and no
        // longer the built-in RightControl.
        QTest::newRow("stored defaults win")
            << QVariant(json({action(u"dictation"_s, {u"FN"_s}, {u"FN"_s})}))
            << QList<ShortcutAction>{{u"dictation"_s, {u"FN"_s}, {u"FN"_s}}, kTranslate};
        QTest::newRow("first of two with one id")
            << QVariant(json({action(u"dictation"_s, {u"End"_s}, {}), action(u"dictation"_s, {u"Home"_s}, {})}))
            << QList<ShortcutAction>{{u"dictation"_s, {u"End"_s}, {}}, kTranslate};
        // An empty default list is acceptable, as the row above shows, but a missing one is not.
        // The sound dictation entry with End is then given up together with the faulty one.
        QJsonObject noDefaults = action(u"translate"_s, {u"Home"_s}, {});
        noDefaults.remove(u"defaultShortcuts"_s);
        QTest::newRow("a missing key fails the whole decode")
            << QVariant(json({action(u"dictation"_s, {u"End"_s}, {}), noDefaults})) << builtIn;
        // The array is there but holds a number instead of a string, which also fails the decode.
        QJsonObject wrongType = action(u"dictation"_s, {}, {});
        wrongType.insert(u"shortcuts"_s, QJsonArray{1});
        QTest::newRow("wrong element type") << QVariant(json({wrongType})) << builtIn;
        QTest::newRow("corrupt JSON") << QVariant(u"[{\"id\":"_s) << builtIn;
        QTest::newRow("not an array") << QVariant(u"{}"_s) << builtIn;
        QTest::newRow("not a data value") << QVariant(42) << builtIn;
        QTest::newRow("bytes") << QVariant(json({action(u"dictation"_s, {u"End"_s}, {})}).toUtf8())
                               << QList<ShortcutAction>{{u"dictation"_s, {u"End"_s}, {}}, kTranslate};
    }
    void load()
    {
        QFETCH(QVariant, stored);
        QFETCH(QList<ShortcutAction>, expected);
        FakeSettingsSuite suite;
        // An invalid variant stands for "nothing stored", so the key is left out of the suite
        // instead of being set to an empty value.
        if (stored.isValid())
            suite.values.insert(ShortcutStore::storageKey, stored);
        // Copied before the store is built, because building it is what loads the value.
        const QVariantMap before = suite.values;
        ShortcutStore store(&suite);
        QCOMPARE(store.actions(), expected);
        QCOMPARE(suite.values, before); // loading never writes
        QCOMPARE(suite.syncCount, 0);
    }

    void setShortcutsSavesAndReloads()
    {
        const QString path = m_env->path() + u"/config/suite.json"_s;
        {
            // Both objects live in this block only, so the store opened afterwards has to get its
            // data from the file. The suite is declared first because the store uses it by pointer
            // and has to be destroyed before it.
            auto suite = SettingsSuiteJson::atPath(path);
            ShortcutStore store(suite.get());
            QSignalSpy changed(&store, &ShortcutStore::actionsChanged);
            store.setShortcuts(u"translate"_s, {u"LeftMeta+Space"_s});
            QCOMPARE(changed.count(), 1);
            // An unknown id is ignored: no action is added and no signal is sent, so the count
            // stays at 1.
            store.setShortcuts(u"missing"_s, {u"Home"_s});
            QCOMPARE(changed.count(), 1);
            QCOMPARE(store.actions().at(1).shortcuts, QStringList{u"LeftMeta+Space"_s});
        }
        auto reopened = SettingsSuiteJson::atPath(path);
        ShortcutStore store(reopened.get());
        // Only the shortcuts of translate changed; its default remains RightControl+T, and
        // dictation is as built in.
        QCOMPARE(store.actions(),
                 (QList<ShortcutAction>{kDictation, {u"translate"_s, {u"LeftMeta+Space"_s}, {u"RightControl+T"_s}}}));
    }

    // Ids are case-sensitive, so "Dictation" matches no action. Nothing is written then, not even
    // the built-in list.
    void unknownIdWritesNothing()
    {
        FakeSettingsSuite suite;
        ShortcutStore store(&suite);
        store.setShortcuts(u"Dictation"_s, {u"Home"_s});
        QVERIFY(suite.values.isEmpty());
        QCOMPARE(store.actions(), (QList<ShortcutAction>{kDictation, kTranslate}));
    }

    // All rows run against the same stored pair: dictation on FN and translate on FN+T. The
    // expected conflict is the display name of the other action, or empty for none.
    void conflicts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("editing");
        QTest::addColumn<QString>("conflict");
        QTest::newRow("translate's text while editing dictation") << u"FN+T"_s << u"dictation"_s << u"Translate"_s;
        // The action being edited is left out of the comparison, so saving its own shortcut again
        // is no conflict.
        QTest::newRow("same text while editing translate") << u"FN+T"_s << u"translate"_s << QString();
        // Shortcuts match by key set: case, order and padding do not make another shortcut.
        QTest::newRow("lower case") << u"fn+t"_s << u"dictation"_s << u"Translate"_s;
        QTest::newRow("untrimmed") << u" FN+T"_s << u"dictation"_s << u"Translate"_s;
        QTest::newRow("other order") << u"T+FN"_s << u"dictation"_s << u"Translate"_s;
        // Key sets have to be equal: {t} is only part of {fn, t}, and the next row adds a third
        // key.
        QTest::newRow("subset is no conflict") << u"T"_s << u"dictation"_s << QString();
        QTest::newRow("superset is no conflict") << u"FN+T+LeftShift"_s << u"dictation"_s << QString();
    }
    void conflicts()
    {
        QFETCH(QString, text);
        QFETCH(QString, editing);
        QFETCH(QString, conflict);
        FakeSettingsSuite suite;
        suite.values.insert(
            ShortcutStore::storageKey,
            json({action(u"dictation"_s, {u"FN"_s}, {u"FN"_s}), action(u"translate"_s, {u"FN+T"_s}, {u"FN+T"_s})}));
        ShortcutStore store(&suite);
        // The arguments are the text to check and the id of the action being edited; no conflict
        // gives no value.
        QCOMPARE(store.conflictingActionName(text, editing).value_or(QString()), conflict);
    }

    // A shortcut with FN can be stored and is loaded unchanged, but it cannot be delivered. The
    // store lists such shortcuts so that the user can be told.
    void storedFnShortcutIsReported()
    {
        FakeSettingsSuite suite;
        suite.values.insert(ShortcutStore::storageKey,
                            json({action(u"dictation"_s, {u"FN"_s, u"RightShift"_s}, {u"FN"_s}),
                                  action(u"translate"_s, {u" fn+T"_s}, {u"FN+T"_s})}));
        ShortcutStore store(&suite);
        // One list across all actions, in action order, with the text exactly as stored: " fn+T"
        // keeps its leading space and lower case. RightShift, the second shortcut of dictation, is
        // not in it.
        QCOMPARE(store.undeliverableShortcuts(), (QStringList{u"FN"_s, u" fn+T"_s}));
        QVERIFY(store.deliveryProblem(u"FN"_s).contains(u"Fn key"_s));
        // An empty text means that the shortcut has no delivery problem.
        QVERIFY(store.deliveryProblem(u"RightShift"_s).isEmpty());
        QVERIFY(!ShortcutStore::validate(u"FN"_s)); // still a valid, stored shortcut
        QSignalSpy changed(&store, &ShortcutStore::actionsChanged);
        store.setShortcuts(u"dictation"_s, {u"RightControl"_s});
        store.setShortcuts(u"translate"_s, {u"RightControl+T"_s});
        QCOMPARE(changed.count(), 2);
        // The list follows the current shortcuts: once both actions use RightControl, nothing is
        // left to report, without loading again.
        QVERIFY(store.undeliverableShortcuts().isEmpty());
    }

    // Only a right-hand modifier that is the whole shortcut fires on a lone tap. The loop adds two
    // rows per key: RightControl gives true, and RightControl+T gives false.
    void loneTapShortcuts_data()
    {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<bool>("loneTap");
        for (const QString &key : {u"RightControl"_s, u"RightShift"_s, u"RightAlt"_s, u"RightMeta"_s}) {
            QTest::newRow(qPrintable(key)) << key << true;
            QTest::newRow(qPrintable(key + u"+T"_s)) << key + u"+T"_s << false;
        }
        QTest::newRow("LeftControl") << u"LeftControl"_s << false;
        // Two such modifiers together do not count, so the key set must hold exactly one key.
        QTest::newRow("two right modifiers") << u"RightControl+RightShift"_s << false;
        QTest::newRow("FN") << u"FN"_s << false;
        QTest::newRow("Home") << u"Home"_s << false;
    }
    void loneTapShortcuts()
    {
        QFETCH(QString, shortcut);
        QFETCH(bool, loneTap);
        // The target is dereferenced unchecked, so each row's text has to be one that
        // parseTarget() accepts.
        QCOMPARE(ShortcutStore::firesOnLoneTap(ShortcutStore::parseTarget(u"dictation"_s, shortcut)->keys), loneTap);
    }

    // Ids without a name of their own fall back differently: the display name is the id itself,
    // while the description is empty.
    void names()
    {
        QCOMPARE(ShortcutStore::displayName(u"dictation"_s), u"Dictation"_s);
        QCOMPARE(ShortcutStore::displayName(u"translate"_s), u"Translate"_s);
        QCOMPARE(ShortcutStore::displayName(u"custom"_s), u"custom"_s);
        QCOMPARE(ShortcutStore::actionDescription(u"translate"_s), u"Press to start translation"_s);
        QCOMPARE(ShortcutStore::actionDescription(u"custom"_s), QString());
    }

private:
    // Stays null until initTestCase() has run.
    std::unique_ptr<TestEnv> m_env;
};

// A core application is enough: the key rules are plain lookups and need no display or keyboard.
QTEST_GUILESS_MAIN(TestShortcutStore)
#include "tst_shortcutstore.moc"
