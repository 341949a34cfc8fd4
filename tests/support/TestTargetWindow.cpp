/*
 * Plays both ends of a conversation between two processes. In the child, run() builds a window
 * from the command line options and prints lines on stdout: "ready <window id>" once it has the
 * focus, then "text <base64>" for each change of the field. In the test, start() launches that
 * child through m_process, handleLine() turns its lines into m_ready, m_windowId and m_text, and
 * the waits test those members. The picture functions serve both ends, so a test can work out
 * exactly what the child put on the clipboard.
 */
#include "TestTargetWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// A stdout that is a pipe is buffered in blocks, so without the flush a short line would stay in
// the child while the test waits for it.
void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Holds a paste back for a while, as a slow application does before it reads the clipboard.
class SlowPaste : public QObject
{
public:
    SlowPaste(QWidget *field, int delayMs)
        : QObject(field)
        , m_field(field)
        , m_delayMs(delayMs)
    {
        // The field is this object's parent as well as the watched object, so the filter lives
        // exactly as long as the field and nobody else has to delete it.
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Other events, ordinary typing included, go on to the field untouched.
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste))
            return false;
        // The field is the timer's context object: if it is destroyed during the delay, the paste
        // is dropped instead of running on a dangling pointer.
        QTimer::singleShot(m_delayMs, m_field, [field = m_field] {
            if (auto *line = qobject_cast<QLineEdit *>(field))
                line->paste();
            else if (auto *plain = qobject_cast<QPlainTextEdit *>(field))
                plain->paste();
        });
        // Swallowing the key press keeps the field from pasting at once as well, which would
        // insert the text twice.
        return true;
    }

private:
    QWidget *m_field;
    int m_delayMs;
};

// Reads an argument of the form name=value: with the name "--title", "--title=Notes" gives
// "Notes". The first match wins, and an absent option and one with nothing after the "=" both give
// an empty string.
QString option(const QStringList &arguments, const QString &name)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(name + u'='))
            return argument.mid(name.size() + 1);
    }
    return {};
}
}

bool TestTargetWindow::requested(int argc, char **argv)
{
    // Looks at the first argument only, so kArgument has to come before the window's options.
    return argc > 1 && qstrcmp(argv[1], kArgument) == 0;
}

int TestTargetWindow::run(int argc, char **argv)
{
    // QApplication picks its platform plugin while it is constructed, so these must be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString title = option(arguments, u"--title"_s);

    QWidget window;
    window.setWindowTitle(title.isEmpty() ? u"Zantoc test target"_s : title);
    auto *layout = new QVBoxLayout(&window);
    QWidget *field = nullptr;
    if (arguments.contains(u"--no-field"_s)) {
        field = new QWidget(&window);
        field->setFocusPolicy(Qt::StrongFocus);
    } else if (arguments.contains(u"--line-edit"_s) || arguments.contains(u"--password"_s)) {
        auto *edit = new QLineEdit(&window);
        edit->setAccessibleName(u"Field"_s);
        if (arguments.contains(u"--password"_s))
            edit->setEchoMode(QLineEdit::Password);
        QObject::connect(edit, &QLineEdit::textChanged, edit,
                         [](const QString &text) { report("text " + text.toUtf8().toBase64()); });
        field = edit;
    } else {
        auto *edit = new QPlainTextEdit(&window);
        // Base64 keeps a text with line breaks on one protocol line: "a", a newline and "b" travel
        // as "YQpi".
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                         [edit] { report("text " + edit->toPlainText().toUtf8().toBase64()); });
        field = edit;
    }
    layout->addWidget(field);
    const QString selection = option(arguments, u"--select"_s);
    if (!selection.isEmpty()) {
        if (auto *edit = qobject_cast<QLineEdit *>(field)) {
            // The preset text is not a change made by another application: with the signals
            // blocked no "text" line goes out, and the test's text() stays empty until the field
            // is really edited.
            const QSignalBlocker blocker(edit);
            edit->setText(selection);
            edit->selectAll();
        }
    }
    const QString pasteDelay = option(arguments, u"--paste-delay"_s);
    if (!pasteDelay.isEmpty())
        new SlowPaste(field, pasteDelay.toInt());
    window.resize(400, 200);
    window.show();
    window.activateWindow();
    field->setFocus();

    if (arguments.contains(u"--own-clipboard"_s)) {
        auto *data = new QMimeData;
        data->setText(u"before"_s);
        data->setHtml(u"<b>before</b>"_s);
        data->setData(u"application/x-zantoc-test"_s, QByteArray("\x01\x02zantoc", 8));
        QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    } else if (arguments.contains(u"--own-image"_s) || arguments.contains(u"--own-photo"_s)
               || arguments.contains(u"--own-smaller-photo"_s)) {
        auto *data = new QMimeData;
        if (arguments.contains(u"--own-photo"_s))
            data->setImageData(ownedPhoto());
        else if (arguments.contains(u"--own-smaller-photo"_s))
            data->setImageData(ownedPhoto(kSmallerPhoto));
        else
            data->setImageData(ownedImage());
        data->setText(u"before"_s);
        QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    }

    // Ready once the window is active and the field has the keyboard focus (without a window manager Qt sets the
    // input focus itself).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (window.isActiveWindow() && QApplication::focusWidget() == field) {
            poll.stop();
            report("ready " + QByteArray::number(quint64(window.winId())));
        } else {
            // One request can go unheeded while the window is still being mapped, so each 20 ms
            // tick asks again until both conditions hold.
            window.activateWindow();
            field->setFocus();
        }
    });
    poll.start(20);
    return app.exec();
}

QImage TestTargetWindow::ownedImage()
{
    // Computed from the coordinates alone, so each process gets the same pixels: at x = 1920, y =
    // 1080 red and green are 127 and blue is 27480 % 256 = 88.
    QImage image(3840, 2160, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb(x * 255 / image.width(), y * 255 / image.height(), (x * 7 + y * 13) % 256);
    }
    return image;
}

QImage TestTargetWindow::ownedPhoto(QSize size)
{
    // The grain of a photo: it keeps the PNG large and slow to encode, as a camera's picture is.
    QImage image(size, QImage::Format_RGB32);
    // The fixed seed makes the grain repeat exactly in the child and in the test; a random one
    // would make the two pictures differ.
    QRandomGenerator grain(6000);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The noise is 0 to 15 and one draw serves all three channels. The modulo keeps each
            // in a byte by wrapping: 254 + 15 = 269 becomes 13.
            const int noise = int(grain.bounded(16));
            row[x] = qRgb((x * 255 / image.width() + noise) % 256, (y * 255 / image.height() + noise) % 256,
                          (x * 7 + y * 13 + noise) % 256);
        }
    }
    return image;
}

TestTargetWindow::TestTargetWindow()
    : m_process([this](const QByteArray &line) { handleLine(line); })
{
}

TestTargetWindow::~TestTargetWindow()
{
    stop();
}

bool TestTargetWindow::start(const QStringList &options, int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    return m_process.start(
        kArgument, options, env, [this] { return m_ready; }, timeoutMs);
}

bool TestTargetWindow::waitForText(const QString &expected, int timeoutMs)
{
    // m_text is the whole content from the last "text" line, so expected must be the full text of
    // the field, not just the part that was pasted.
    return m_process.waitFor([&] { return m_text == expected; }, timeoutMs);
}

void TestTargetWindow::handleLine(const QByteArray &line)
{
    // The offsets 6 and 5 are the lengths of "ready " and "text ". Lines with neither prefix, such
    // as other output of the child, are ignored.
    if (line.startsWith("ready ")) {
        m_windowId = line.mid(6).toULongLong();
        m_ready = true;
    } else if (line.startsWith("text ")) {
        m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
    }
}

void TestTargetWindow::stop()
{
    m_process.stop();
    // A later start() waits on m_ready, so a value left from the previous window would end that
    // wait before the new one has the focus.
    m_ready = false;
    m_text.clear();
}
