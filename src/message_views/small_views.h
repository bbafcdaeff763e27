#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace vontu {

class ClockAnimation;

// The dimmed veil over a picture while it uploads: a ring and the percentage in its centre.
class UploadProgressOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit UploadProgressOverlay(double progress, QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return _progress; }
    // The number shown, "45%".
    QString percentText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _progress;
};

// The round button floating over the message list while it is scrolled away from the newest
// message. It grows and fades in or out over 200 ms on the injectable clock.
class JumpToLatestButton final : public QAbstractButton {
    Q_OBJECT
public:
    JumpToLatestButton(std::function<void()> onPressed, QWidget* parent = nullptr);
    void setShown(bool shown);
    bool shown() const { return _shown; }
    ClockAnimation* animation() const { return _animation; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _shown = false;
    ClockAnimation* _animation;
};

// Three dots pulsing one after the other while the other side types (a 1400 ms cycle on the
// injectable clock, running while shown).
class TypingDots final : public QWidget {
    Q_OBJECT
public:
    explicit TypingDots(QWidget* parent = nullptr);
    ClockAnimation* animation() const { return _animation; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ClockAnimation* _animation;
};

}  // namespace vontu
