#pragma once

#include <QObject>
#include <QString>

#include <memory>

/**
 * @brief Shows a file selected in the user's file manager. Never opens the file itself.
 */
class FileReveal : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Requested, ///< the file manager was asked to show the file (or, failing that, its folder)
        Missing, ///< no file at that path: nothing was asked
    };
    Q_ENUM(Outcome)

    using QObject::QObject;
    ~FileReveal() override = default;

    virtual Outcome reveal(const QString &path) = 0;

    /** The backend installed by the composition root (or a test); nullptr before that. */
    static FileReveal *shared();
    static void install(FileReveal *reveal);
};

/** Shows files through the desktop's file manager (D-Bus), else opens their folder. */
std::unique_ptr<FileReveal> makeFileReveal();
