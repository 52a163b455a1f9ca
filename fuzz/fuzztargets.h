#ifndef VELMOR_FUZZTARGETS_H
#define VELMOR_FUZZTARGETS_H

#include <QByteArray>
#include <QVector>

/**
 * The fuzz targets: every place where the library reads what a server (or a
 * stored stream) hands it. Each one feeds one input through the parsing
 * function the job itself calls and then checks what must hold of any
 * result, whatever the input: no password where none may be, keys that are
 * the display form of their URLs, no duplicates where the job removes them,
 * values that survive being streamed again. The libFuzzer binaries (one per
 * target, fuzz/CMakeLists.txt) and the regression test
 * (tests/fuzz/tst_fuzzregressions.cpp) share them.
 */
namespace FuzzTargets
{
struct Target {
    /** The folder name below fuzz/corpus and fuzz/regressions. */
    const char *name;
    /** Runs one input; false when a property of the result does not hold. */
    bool (*run)(const QByteArray &input);
};

/** Every target. */
const QVector<Target> &all();
/** The target called @p name; null when there is none. */
const Target *find(const QByteArray &name);
} // namespace FuzzTargets

#endif
