// MainWindow::CsvLine for a full scan buffer: 200 distinct marking codes (with GS separators, every
// tenth holding a comma and a quote so that quoting is part of the cost), encoded as UTF-8.
#include "shell/main_window.h"

#include <benchmark/benchmark.h>

namespace {

QStringList FullBuffer()
{
    QStringList codes;
    for (int i = 0; i < 200; ++i)
        codes.append(QStringLiteral("010460043993%1215Cs!eXmGq\x1D" "91EE06\x1D" "92YwCjpB0gJ+3Tt8Rj6YuzNfEo8AJmPKeu6J4o+bAZmnM=")
                         .arg(i, 4, 10, QChar(u'0'))
                     + (i % 10 == 0 ? QStringLiteral(",\"q\"") : QString()));
    return codes;
}

void CsvLine200Codes(benchmark::State& state)
{
    const QStringList codes = FullBuffer();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray line = Mirovant::MainWindow::CsvLine(codes);
        bytes = line.size();
        benchmark::DoNotOptimize(line.constData());
    }
    state.counters["line_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(CsvLine200Codes)->Unit(benchmark::kMicrosecond);

}  // namespace
