// One scan into the scan buffer with the buffer on the screen: the row goes in at the top, the
// oldest goes once there are 200, and the view lays out and paints (offscreen, the window's own
// style sheets).
//   BufferList/ROWS/CHARS:      the program's list (BufferListView over BufferListModel) holding
//                               ROWS rows, codes of CHARS characters.
//   StockListView/ROWS/CHARS:   the baseline: Qt's QListView with its own delegate over a
//                               QStringListModel, the same rows and codes, one line per row.
// CPU time per scan is the figure; a list whose cost follows the visible rows costs the same at
// 12 rows (about a screenful) and at 200. Measured here (8 cores, other builds running), CPU us:
//                  12/31   12/10000   200/31   200/10000
//   BufferList       225        445      244         513
//   StockListView     19         46       20       18506
// The stock view paints one plain line per row, so it is cheaper for short codes; it lays out
// every row's full text, so its cost grows with the rows when the codes are long.
//   build-test/bench/buffer_list/buffer_list_bench
#include "shell/app.h"
#include "shell/buffer_list_view.h"
#include "shell/window_look.h"

#include <QListView>
#include <QLoggingCategory>
#include <QStringListModel>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int MaxRows = 200;

QString Code(qsizetype chars, int i)
{
    return QString(chars, QChar(u'a' + i % 26));
}

// A window of the main window's size with one list filling it, shown.
struct Host {
    explicit Host(QWidget* list)
    {
        Mirovant::WindowLook::ApplyWindowStyles(&window, QStringLiteral("main_window.qss"));
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list);
        window.resize(630, 400);
        window.show();
        QCoreApplication::processEvents();
    }
    QWidget window;
};

void BufferList(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const qsizetype chars = state.range(1);
    auto* view = new Mirovant::BufferListView;
    view->setObjectName(QStringLiteral("BufferList"));
    Mirovant::BufferListModel model;
    view->setModel(&model);
    Host host(view);
    for (int i = 0; i < rows; ++i)
        model.Insert(0, std::make_shared<Mirovant::BufferEntry>(Mirovant::BufferEntry{QStringLiteral("12:00:00"), Code(chars, i)}));
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        model.Insert(0, std::make_shared<Mirovant::BufferEntry>(Mirovant::BufferEntry{QStringLiteral("12:00:01"), Code(chars, ++i)}));
        while (model.Count() > rows)
            model.RemoveAt(model.Count() - 1);
        view->viewport()->repaint();
    }
    view->setModel(nullptr);
}

void StockListView(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const qsizetype chars = state.range(1);
    auto* view = new QListView;
    view->setUniformItemSizes(true);
    QStringListModel model;
    view->setModel(&model);
    Host host(view);
    QStringList codes;
    for (int i = 0; i < rows; ++i)
        codes.append(QStringLiteral("12:00:00 ") + Code(chars, i));
    model.setStringList(codes);
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        model.insertRows(0, 1);
        model.setData(model.index(0), QStringLiteral("12:00:01 ") + Code(chars, ++i));
        if (model.rowCount() > rows)
            model.removeRows(rows, model.rowCount() - rows);
        view->viewport()->repaint();
    }
    view->setModel(nullptr);
}

void Cases(benchmark::internal::Benchmark* b)
{
    for (int rows : {12, MaxRows})
        for (int chars : {31, 10000})
            b->Args({rows, chars});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BufferList)->Apply(Cases);
BENCHMARK(StockListView)->Apply(Cases);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));  // offscreen's size-hint notices
    Mirovant::App app(argc, argv, {});
    app.Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
