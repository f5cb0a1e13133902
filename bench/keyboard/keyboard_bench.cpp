// Typing with the recording fake (no pauses), the pairing QR code and the generated icon.
#include "core/qr_generator.h"
#include "core/qr_icon.h"
#include "core/send_input_helper.h"
#include "tests/fakes/recording_keyboard.h"

#include <benchmark/benchmark.h>

using Mirovant::Core::QrGenerator;
using Mirovant::Core::QrIcon;
using Mirovant::Core::SendInputHelper;

namespace {

// Per code unit: items_per_second counts the text's units. The three log lines are per call,
// so the long text shows the cost per unit and the short one the cost of a typical code.
void TypeText(benchmark::State& state)
{
    Mirovant::Tests::RecordingKeyboard fake;
    SendInputHelper::SetKeyboard(&fake);
    const QString text(static_cast<qsizetype>(state.range(0)), QLatin1Char('7'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(SendInputHelper::TypeText(text, 0));
        fake.Clear();
    }
    SendInputHelper::SetKeyboard(nullptr);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TypeText)->Arg(31)->Arg(1000)->Arg(10000);

void MakeQrPairingPayload(benchmark::State& state)
{
    const QString payload = QStringLiteral("MIROVANT2|3f9c0a7d51e24b86a0c3d9e8f1b27a45|q3Vt9xZ2LmNc8RbW4kYp7sDf1gHj6aEo");
    for (auto _ : state)
        benchmark::DoNotOptimize(QrGenerator::MakeQr(payload, 340));
}
BENCHMARK(MakeQrPairingPayload)->Unit(benchmark::kMicrosecond);

void MakeBitmap(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QrIcon::MakeBitmap(32));
}
BENCHMARK(MakeBitmap)->Unit(benchmark::kMicrosecond);

}  // namespace
