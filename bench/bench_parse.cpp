// The bare cost of parsing saved answers with QDomDocument, namespace
// processing on: the floor under what a client that reads the same answers
// through the DOM can spend. Used by sync_bench.py.
//
//   bench_parse [--runs N] FOLDER      parses every file in FOLDER N times
//
// Prints the median CPU time of one pass over all files in milliseconds, the
// number of files and their total size in bytes. The files are read into
// memory before the clock starts.

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 5;
    const int runsAt = args.indexOf(QStringLiteral("--runs"));
    if (runsAt >= 0 && runsAt + 1 < args.size()) {
        runs = std::max(1, args.at(runsAt + 1).toInt());
        args.erase(args.begin() + runsAt, args.begin() + runsAt + 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_parse [--runs N] FOLDER\n");
        return 2;
    }
    const QDir folder(args.first());
    std::vector<QByteArray> answers;
    qint64 bytes = 0;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        answers.push_back(file.readAll());
        bytes += answers.back().size();
    }

    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const double start = cpuMs();
        for (const QByteArray &answer : answers) {
            QDomDocument document;
            QString error;
            if (!document.setContent(answer, true, &error)) {
                std::fprintf(stderr, "not well-formed: %s\n", qPrintable(error));
                return 1;
            }
        }
        times.push_back(cpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f %zu %lld\n", times[times.size() / 2], answers.size(), bytes);
    return 0;
}
