// XlsxWriter::Build for a full scan buffer: 200 distinct marking codes (with GS separators) and
// their times, the most the export ever hands it. Reports the workbook's size as well.
#include "core/xlsx_writer.h"

#include <benchmark/benchmark.h>

using Mirovant::Core::XlsxWriter;

namespace {

XlsxWriter::Rows FullBuffer()
{
    XlsxWriter::Rows rows;
    for (int i = 0; i < 200; ++i)
        rows.append({QStringLiteral("010460043993%1215Cs!eXmGq\x1D" "91EE06\x1D" "92YwCjpB0gJ+3Tt8Rj6YuzNfEo8AJmPKeu6J4o+bAZmnM=")
                         .arg(i, 4, 10, QChar(u'0')),
                     QStringLiteral("10:%1:%2").arg(i / 60, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0'))});
    return rows;
}

void Build200Rows(benchmark::State& state)
{
    const XlsxWriter::Rows rows = FullBuffer();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray file = XlsxWriter::Build(rows);
        bytes = file.size();
        benchmark::DoNotOptimize(file.constData());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(Build200Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
