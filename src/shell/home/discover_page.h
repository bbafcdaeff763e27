#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace vontu {

// One pressable row of the discover tab: the gradient icon box (with the red dot when asked),
// the label and the chevron. Its accessible name is the label; its default action opens it.
class DiscoverEntry final : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString label;
        QString iconResource;
        QColor from;
        QColor to;
        // Gradient ends in the box's own coordinates, (-1, -1) top-left to (1, 1) bottom-right.
        QPointF start;
        QPointF end;
    };
    explicit DiscoverEntry(Look look, QWidget* parent = nullptr);

    void setDot(bool dot);
    bool dot() const { return _dot; }
    // The last entry of its card draws no line below it.
    void setLastInCard(bool last);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look _look;
    bool _dot = false;
    bool _lastInCard = false;
};

// 发现, the third tab of the home screen: 朋友圈 (with the new-moments dot), 会议 and 我的文件 in
// two cards. On tablet and desktop widths an entry opens its page in the detail pane (told it is
// in the pane), on narrow windows as a pushed page. The pages belong to other features and come
// from factories the program installs; an entry without one is hidden.
class DiscoverPage final : public QWidget {
    Q_OBJECT
public:
    // inPane: the page is shown in the detail pane.
    using PaneAwarePageFactory = std::function<QWidget*(bool inPane)>;
    using PageFactory = std::function<QWidget*()>;
    static void setMomentsFeedPageFactory(PaneAwarePageFactory factory);
    static void setMeetingHomePageFactory(PaneAwarePageFactory factory);
    static void setMyFilesPageFactory(PageFactory factory);

    explicit DiscoverPage(QWidget* parent = nullptr);

    DiscoverEntry* momentsEntry() const { return _moments; }
    DiscoverEntry* meetingEntry() const { return _meeting; }
    DiscoverEntry* filesEntry() const { return _files; }

private:
    void open(QWidget* page);

    DiscoverEntry* _moments;
    DiscoverEntry* _meeting;
    DiscoverEntry* _files;
};

}  // namespace vontu
