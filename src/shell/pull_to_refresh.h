#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;
class QAbstractButton;
class QLabel;

namespace vontu {

class Timer;

// A scrolling view that refreshes when pulled down past its top: a drag or a wheel turn past the
// top (the indicator above the content follows the pull, "下拉刷新", then "释放刷新" once releasing
// would refresh), F5, or the indicator's own accessible action. While the refresh runs it shows
// "加载中..."; complete() shows "刷新完成" for 600 ms and closes it. Pull-up loading is not offered.
class PullToRefresh final : public QWidget {
    Q_OBJECT
public:
    enum class State { idle, pulling, armed, refreshing, completed };
    static constexpr int kIndicatorHeight = 60;
    static constexpr int kCompletedMs = 600;

    // Takes the scroll area as its content.
    explicit PullToRefresh(QAbstractScrollArea* content, QWidget* parent = nullptr);

    void setOnRefresh(std::function<void()> onRefresh) { _onRefresh = std::move(onRefresh); }
    // Starts a refresh as a release past the threshold would; ignored while one runs.
    void refresh();
    // The refresh ended: "刷新完成", then the indicator closes.
    void complete();
    State state() const { return _state; }
    QString indicatorText() const;
    int pullDistance() const { return _pull; }
    QAbstractScrollArea* content() const { return _content; }
    QAbstractButton* indicator() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setPull(int distance);
    void setState(State state);
    void release();
    void arrange();
    bool atTop() const;

    QAbstractScrollArea* _content;
    class Indicator;
    Indicator* _indicator;
    State _state = State::idle;
    int _pull = 0;
    int _dragStartY = -1;
    int _dragStartPull = 0;
    Timer* _wheelRelease;
    Timer* _closeTimer;
    std::function<void()> _onRefresh;
};

}  // namespace vontu
