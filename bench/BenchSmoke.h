#pragma once

#include <QByteArrayView>

/**
 * True when the first argument is "--smoke": a run at tiny sizes, over in a few seconds, that only shows the
 * benchmark still works (the test command runs every benchmark so and looks at no figure). The argument is taken
 * out, so the others keep their places.
 */
inline bool takeSmokeArgument(int &argc, char **argv)
{
    if (argc < 2 || QByteArrayView(argv[1]) != QByteArrayView("--smoke"))
        return false;
    for (int i = 1; i + 1 < argc; ++i)
        argv[i] = argv[i + 1];
    --argc;
    return true;
}
