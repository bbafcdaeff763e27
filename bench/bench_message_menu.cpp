// A right click on a message row until the menu's first frame is painted on a 1200 x 800 window of
// message rows (the window drawn small, its blur, the panel's layout and one paint), beside its
// anchor in the same run: a bare QWidget::grab of the same window.

#include "message_views/message_bubble.h"
#include "message_views/message_context_menu.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

using namespace vontu;

namespace {

struct MenuWindow {
    MenuWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        // A chat's worth of rows, the pressed one last.
        for (int i = 0; i <= 12; ++i) {
            auto* row = new MessageBubble(page);
            MessageRowProps props;
            const bool mine = i % 3 == 1;
            props.message = {{"id", QStringLiteral("m%1").arg(i)}, {"text", QStringLiteral("一行聊天内容 %1 with some text").arg(i)},
                             {"contentType", 0}, {"senderId", mine ? "me" : "u2"}, {"senderName", "Bob"}, {"isMe", mine},
                             {"seqId", i + 1}, {"time", "09:30"}};
            props.canPin = true;
            row->setProps(props);
            column->addWidget(row);
            bubble = row;
        }
        navigator->push(AppRoutes::page(page, QStringLiteral("page")));
        window.resize(1200, 800);
        window.show();
        // The route's entrance runs on the clock: let it end, so the rows are what the window shows.
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 800) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    MessageBubble* bubble = nullptr;
};

void BM_BareGrab(benchmark::State& state) {
    MenuWindow w;
    for (auto _ : state) {
        QPixmap shot = w.window.grab();
        benchmark::DoNotOptimize(shot);
    }
}

void BM_RightClickToFirstMenuFrame(benchmark::State& state) {
    MenuWindow w;
    QImage frame(w.window.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const QPoint at = w.bubble->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, w.bubble->mapToGlobal(at));
        QApplication::sendEvent(w.bubble, &event);
        MessageContextMenu* menu = w.bubble->openMenu();
        if (!menu) {
            state.SkipWithError("no menu");
            break;
        }
        // The first frame: the overlay's layout and one paint of the menu with its panel.
        menu->render(&frame);
        state.PauseTiming();
        menu->dismiss(QVariant(), true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_BareGrab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RightClickToFirstMenuFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
