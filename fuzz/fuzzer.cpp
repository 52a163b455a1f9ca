// libFuzzer entry points of one fuzz target; VELMOR_FUZZ_TARGET names it.
#include "fuzztargets.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
const FuzzTargets::Target *target = nullptr;

// Diagnostics of millions of inputs would only slow the run down.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
        abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    target = FuzzTargets::find(VELMOR_FUZZ_TARGET);
    if (!target) {
        fprintf(stderr, "no fuzz target called %s\n", VELMOR_FUZZ_TARGET);
        abort();
    }
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy, as the transport hands the jobs a QByteArray of their own.
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    if (!target->run(input)) {
        fprintf(stderr, "fuzz target %s: a property of the result does not hold\n", target->name);
        abort();
    }
    return 0;
}
